#include "kqinstallthread.h"

#include "crashdump.h"
#include "differentialupdate.h"
#include "installfolderchecks.h"
#include "installtransaction.h"
#include "packagefile.h"
#include "stoprequest.h"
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
        emit netReqFinish(velmor::worker::kMsgExtraction, velmor::worker::installDirectoryFailure(m_strInstallPath));
        return;
    }
    const UpdatePath path = UpdateDifferentially(url);
    if (path == UpdatePath::Stop) {
        DiscardPackage();
        return;
    }
    if (path == UpdatePath::Full && !DownloadFile(url))
        return; // the step removed what arrived

    if (UnZipFile() && RecordInstalledRelease())
        FinishInstallation();
    DiscardPackage();
}

void KqInstallThread::FinishInstallation()
{
    const QString installId = PlaceInstallId();
    if (velmor::worker::stopRequested()) {
        CancelInstallation();
        return;
    }
    if (!CommitInstallation())
        return;
    PostInstallEvent(installId);
    emit netReqFinish(velmor::worker::kMsgCompleted, velmor::worker::completionMessage());
}

void KqInstallThread::CancelInstallation()
{
    // Cancelled after the files went in place, before the commit: the
    // earlier installation comes back.
    if (m_pInstallTransaction)
        m_pInstallTransaction->rollback();
    m_pInstallTransaction.reset();
    emit netReqFinish(velmor::worker::kMsgExtraction, velmor::worker::cancelledMessage());
}
