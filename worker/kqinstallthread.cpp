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
    if (path == UpdatePath::Stop)
        return;
    if (path == UpdatePath::Full && !DownloadFile(url))
        return; // what arrived stays beside the installer; the next run overwrites it

    const bool unpacked = UnZipFile() && RecordInstalledRelease();
    if (unpacked) {
        ReportInstallEvent();
        if (CommitInstallation())
            emit netReqFinish(velmor::worker::kMsgCompleted, velmor::worker::completionMessage());
    }
    if (m_package)
        m_package->remove();
}
