// The extraction step: unpacks the downloaded package into the install
// directory, all or nothing (installtransaction.h), on one thread per
// processor (entrypool.h).
#include "kqinstallthread.h"

#include "debuglog.h"
#include "differentialupdate.h"
#include "entrypool.h"
#include "installationsteps.h"
#include "installtransaction.h"
#include "packageopen.h"
#include "stoprequest.h"
#include "workermessages.h"
#include "workersettings.h"

#include "unzip.h"

#include <QDir>

using namespace velmor::worker;

namespace {

const char16_t *utf16(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

QString fromUtf16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

int extractionThreads()
{
    const int configured = workerSettings().extractionThreads;
    return configured > 0 ? configured : velmor::extraction::defaultEntryThreads();
}

QString resultCode(UnzipResult result)
{
    return QStringLiteral("0x") + QString::number(result, 16);
}

} // namespace

bool KqInstallThread::UnZipFile()
{
    VELMOR_LOG << QDir::homePath() << m_strInstallPath;

    // The package is read through the handle that received and checked it.
    QString failure;
    UnzipHandle zip = openCheckedPackage(m_package.get(), m_strInstallPath, &failure);
    if (zip == nullptr) {
        emit netReqFinish(kMsgExtraction, failure);
        return false;
    }
    if (!QDir().mkpath(m_strInstallPath)) {
        UnzipClose(zip);
        emit netReqFinish(kMsgExtraction, installDirectoryFailure(m_strInstallPath));
        return false;
    }

    // Native separators from here on: backslashes on Windows, unchanged on
    // POSIX, so later steps (the id file, removing the package) still find
    // their paths.
    m_strInstallPath = QDir::toNativeSeparators(m_strInstallPath);
    m_strZipPath = QDir::toNativeSeparators(m_strZipPath);

    if (UnzipSetBaseDir(zip, utf16(m_strInstallPath)) != UZR_OK) {
        UnzipClose(zip);
        emit netReqFinish(kMsgExtraction, installDirectoryFailure(m_strInstallPath));
        return false;
    }

    // Every entry is staged beside its target first; only when all are,
    // they go in place, and any failure undoes the whole installation.
    m_pInstallTransaction = createInstallTransaction(m_strInstallPath);
    if (m_pInstallTransaction == nullptr || !m_pInstallTransaction->begin()
        || !m_pInstallTransaction->plan(zip)) {
        UnzipClose(zip);
        m_pInstallTransaction.reset();
        emit netReqFinish(kMsgExtraction,
                          transactionFailure(QStringLiteral("无法开始安装"), m_strInstallPath));
        return false;
    }

    UnzipEntry entry;
    UnzipGetItem(zip, -1, &entry);
    const int count = entry.number;

    int failed = 0;
    QString firstFailedName;
    UnzipResult firstFailedCode = UZR_OK;
    const auto noteFailure = [&](const QString &name, UnzipResult code) {
        if (failed++ == 0) {
            firstFailedName = name;
            firstFailedCode = code;
        }
    };

    // The entries are staged on several threads; this one hears of each in
    // entry order and tells the window, as if they came one by one.
    // A differential update leaves the entries the installation already
    // holds alone: their bytes were never fetched.
    velmor::extraction::InstallTransaction &transaction = *m_pInstallTransaction;
    const velmor::differential::ReleaseUpdate *release = m_release.get();
    const auto kept = [release](std::int32_t index) { return release != nullptr && release->isKept(index); };
    const auto stage = [this, &transaction, &kept](UnzipHandle handle, std::int32_t index, const UnzipEntry &record) {
        // After a cancel the entries left are passed over; the run is undone.
        if (isInterruptionRequested())
            return UZR_WRITE_FAILED;
        return kept(index) ? UZR_OK : transaction.stage(handle, index, record);
    };
    const auto done = [&](std::int32_t index, UnzipResult record, UnzipResult result) {
        if (kept(index))
            record = result = UZR_OK;
        if (record != UZR_OK) {
            VELMOR_LOG << "UnzipGetItem Error" << index << record;
            noteFailure(QStringLiteral("#%1").arg(index), record);
            return;
        }
        if (result != UZR_OK) {
            const QString name = UnzipGetItem(zip, index, &entry) == UZR_OK ? fromUtf16(entry.path)
                                                                            : QStringLiteral("#%1").arg(index);
            VELMOR_LOG << "UnzipItem Error" << result << name;
            noteFailure(name, result);
        }
        emit netReqFinish(kMsgExtraction, progressMessage(count, index + 1));
    };
    velmor::extraction::unpackEntries(zip, extractionThreads(), stage, done);
    UnzipClose(zip);
    if (isInterruptionRequested()) {
        m_pInstallTransaction->rollback();
        m_pInstallTransaction.reset();
        emit netReqFinish(kMsgExtraction, cancelledMessage());
        return false;
    }
    if (failed == 0) {
        for (const velmor::extraction::EntryFailure &failure : m_pInstallTransaction->place()) {
            VELMOR_LOG << "MoveFileExW" << failure.code << QString::fromStdU16String(failure.path);
            noteFailure(QString::fromStdU16String(failure.path), failure.code);
        }
    }

    if (failed != 0) {
        m_pInstallTransaction->rollback();
        m_pInstallTransaction.reset();
        const QString error = QStringLiteral("%1 个文件安装失败，第一个：%2（错误码 %3）")
                                  .arg(failed)
                                  .arg(firstFailedName, resultCode(firstFailedCode));
        emit netReqFinish(kMsgExtraction,
                          failureMessage(QString::fromUtf8(kTextInstallFilesFailed), error));
        return false;
    }
    return true;
}
