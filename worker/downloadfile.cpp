#include "kqinstallthread.h"

#include "debuglog.h"
#include "failurecause.h"
#include "packagecheck.h"
#include "packagefile.h"
#include "packagetransfer.h"
#include "retrypolicy.h"
#include "stoprequest.h"
#include "workermessages.h"
#include "workersettings.h"

#include <QCoreApplication>
#include <QUrl>

using namespace velmor::worker;

namespace {

QString packageDirectory()
{
    const QString configured = workerSettings().packageDirectory;
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() : configured;
}

// The name comes from the server: it must name a file directly inside the
// package folder, never the folder itself or anything outside it.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace

bool KqInstallThread::DownloadFile(const QString &url)
{
    const QString fileName = url.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
    m_strZipPath = packageDirectory() + QLatin1Char('/') + fileName;
    VELMOR_LOG << m_strZipPath;

    // Created new, whatever stood under the name removed and never
    // followed; written unbuffered, so that a failed write (disk full)
    // shows at once. This handle stays open: the extraction reads it.
    m_package.reset(new PackageFile);
    PackageFile &file = *m_package;
    if (!isPlainFileName(fileName) || !file.create(m_strZipPath)) {
        if (isPlainFileName(fileName))
            VELMOR_LOG << file.errorString();
        DiscardPackage();
        emit netReqFinish(kMsgDownload, failureMessage(QString::fromUtf8(kTextCreateFileFailed),
                                                       QStringLiteral("写文件失败")));
        return false;
    }

    PackageTransfer transfer(file, [this](qint64 total, qint64 received) {
        emit netReqFinish(kMsgDownload, progressMessage(total, received));
    });
    RetryPolicy policy(workerSettings().retry);
    const QUrl address(url, QUrl::TolerantMode);
    // A cancel ends the download where it stands and removes the package.
    const auto cancelled = [this] {
        if (!stopRequested())
            return false;
        emit netReqFinish(kMsgDownload, cancelledMessage());
        DiscardPackage();
        return true;
    };
    for (int attempts = 1;; ++attempts) {
        if (cancelled())
            return false;
        const PackageTransfer::Outcome outcome = transfer.attempt(address);
        if (cancelled())
            return false;
        if (outcome.result == PackageTransfer::Result::Complete)
            break;
        if (outcome.result == PackageTransfer::Result::WriteFailed) {
            emit netReqFinish(kMsgDownload, writeFailureMessage(QString::fromUtf8(kTextWriteFileFailed),
                                                                transfer.writeError(), file.path()));
            DiscardPackage();
            return false;
        }
        if (outcome.result == PackageTransfer::Result::StartOver)
            continue;
        const qint64 delay = policy.nextDelayMs(outcome.failure, outcome.madeProgress);
        if (delay < 0) {
            emit netReqFinish(kMsgDownload,
                              failureMessageWithCause(QString::fromUtf8(kTextDownloadFailed),
                                                      withAttempts(outcome.failure.error, attempts),
                                                      outcome.failure.cause));
            DiscardPackage();
            return false;
        }
        VELMOR_LOG << outcome.failure.error << "attempt" << policy.nextAttempt() << "in" << delay << "ms";
        emit netReqFinish(kMsgDownload, retryMessage(policy.nextAttempt(), policy.maxAttempts()));
        waitOnThisThread(delay);
    }

    // Nothing of the install directory is touched unless the package is
    // the one the update information names (and the publisher signed).
    const QString failedCheck = checkPackage(transfer.digest(), {m_strZipSha256, m_strZipSignature},
                                             workerSettings().packagePublicKey);
    if (!failedCheck.isEmpty()) {
        VELMOR_LOG << failedCheck;
        emit netReqFinish(kMsgDownload, failureMessageWithCause(QString::fromUtf8(kTextPackageCheckFailed),
                                                                failedCheck, failureCause(kCauseCheckFailed)));
        DiscardPackage();
        return false;
    }
    return true;
}

void KqInstallThread::DiscardPackage()
{
    // Removed only while the name still stands for the file we made.
    if (m_package)
        m_package->remove();
    m_package.reset();
}
