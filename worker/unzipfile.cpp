#include "kqinstallthread.h"

#include "workermessages.h"

using namespace velmor::worker;

// Stand-in until the zip reader is wired in: no package can be opened yet,
// and the run must still end with a message the window acts on.
bool KqInstallThread::UnZipFile()
{
    emit netReqFinish(kMsgExtraction,
                      failureMessage(QString::fromUtf8(kTextPackageDamaged),
                                     QStringLiteral("cannot open the package: this build has no zip reader")));
    return false;
}
