#include "kqinstallthread.h"

#include "crashdump.h"
#include "differentialupdate.h"
#include "installfolderchecks.h"
#include "installtransaction.h"
#include "packagefile.h"
#include "workermessages.h"

KqInstallThread::KqInstallThread(const QString &installPath, QObject *parent)
    : QThread(parent)
    , m_strInstallPath(installPath)
{
}

KqInstallThread::~KqInstallThread() = default;

void KqInstallThread::run()
{
    // Its own alternate signal stack, so that a stack overflow in a step
    // still leaves a crash dump.
    velmor::PrepareCrashStackForThisThread();

    if (!RecoverInstallation())
        return;
    const QString url = GetDownloadUrl();
    if (url.isEmpty())
        return;
    if (!velmor::worker::installFolderUsable(m_strInstallPath)) {
        emit netReqFinish(velmor::worker::kMsgExtraction, velmor::worker::installDirectoryFailure());
        return;
    }
    const UpdatePath path = UpdateDifferentially(url);
    if (path == UpdatePath::Stop) {
        DiscardPackage();
        return;
    }
    if (path == UpdatePath::Full && !DownloadFile(url))
        return; // the step removed what arrived

    const bool unpacked = UnZipFile() && RecordInstalledRelease();
    if (unpacked) {
        const QString installId = PlaceInstallId();
        if (CommitInstallation()) {
            PostInstallEvent(installId);
            emit netReqFinish(velmor::worker::kMsgCompleted, velmor::worker::completionMessage());
        }
    }
    DiscardPackage();
}
