// The steps around the extraction that keep an installation all or
// nothing: undoing what an earlier run left half done, before anything is
// downloaded, and committing this run's changes once everything is in.
#include "installationsteps.h"
#include "kqinstallthread.h"

#include "debuglog.h"
#include "installfolderchecks.h"
#include "installtransaction.h"
#include "workermessages.h"

#include <QDir>
#include <QFileInfo>

using namespace velmor::worker;
using velmor::extraction::InstallTransaction;
using velmor::extraction::LogItem;

namespace {

void logTransactionLine(const std::vector<LogItem> &items)
{
    // One stream object serves the whole loop: QDebug writes its text out when the last copy goes,
    // so the items come out together as one entry.
    QDebug line = VELMOR_LOG;
    for (const LogItem &item : items) {
        switch (item.kind) {
        case LogItem::Kind::Label:
            line << item.label.c_str();
            break;
        case LogItem::Kind::Text:
            line << QString::fromStdU16String(item.text);
            break;
        case LogItem::Kind::Number:
            line << item.number;
            break;
        }
    }
}

QString installFilesFailure(const QString &error)
{
    return failureMessage(QString::fromUtf8(kTextInstallFilesFailed), error);
}

} // namespace

namespace velmor {
namespace worker {

// The caller owns the transaction. Null means that the folder could not be opened, and each caller
// decides what that means: RecoverInstallation goes on as if there were nothing to undo.
std::unique_ptr<InstallTransaction> createInstallTransaction(const QString &installPath)
{
    auto transaction = std::make_unique<InstallTransaction>(logTransactionLine);
    if (!transaction->open(QDir::toNativeSeparators(installPath).toStdU16String()))
        return nullptr;
    return transaction;
}

QString transactionFailure(const QString &what, const QString &installPath)
{
    // Both values go into a single arg() call, so a "%1" or "%2" inside the path is not taken for
    // a placeholder.
    return installFilesFailure(QStringLiteral("%1：%2").arg(what, QDir::toNativeSeparators(installPath)));
}

} // namespace worker
} // namespace velmor

bool KqInstallThread::RecoverInstallation()
{
    // Nothing to recover where nothing was installed yet.
    if (!QFileInfo(m_strInstallPath).isDir())
        return true;
    const std::unique_ptr<InstallTransaction> transaction = createInstallTransaction(m_strInstallPath);
    // False comes back only when a transaction was opened and its recovery failed. Old write
    // probes are cleared after the recovery, and stay where they are when it fails.
    if (transaction == nullptr || transaction->recover()) {
        velmor::worker::removeStaleWriteProbes(m_strInstallPath);
        return true;
    }
    VELMOR_LOG << "recover failed" << m_strInstallPath;
    emit netReqFinish(kMsgExtraction,
                      transactionFailure(QStringLiteral("上次中断的安装无法还原"), m_strInstallPath));
    return false;
}

bool KqInstallThread::CommitInstallation()
{
    // A run without a transaction has nothing to commit and counts as a success.
    if (m_pInstallTransaction == nullptr)
        return true;
    const bool committed = m_pInstallTransaction->commit();
    if (!committed) {
        VELMOR_LOG << "commit failed" << m_strInstallPath;
        // The rollback needs the transaction, so it comes before the reset below; the message goes
        // out once it has been tried.
        m_pInstallTransaction->rollback();
        emit netReqFinish(kMsgExtraction,
                          transactionFailure(QStringLiteral("无法完成安装记录"), m_strInstallPath));
    }
    // The transaction ends here on both paths. A second call would find null and return true even
    // after a failed commit, so the first result is the one to keep.
    m_pInstallTransaction.reset();
    return committed;
}
