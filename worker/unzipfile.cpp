// The extraction step: unpacks the downloaded package into the install
// directory. A file that cannot be replaced in place (a running program)
// is moved aside to "<name>_old" and the entry is written again.
#include "kqinstallthread.h"

#include "debuglog.h"
#include "packageopen.h"
#include "workermessages.h"

#include "platform/file.h"
#include "unzip.h"

#include <QDir>

using namespace velmor::worker;
namespace platform = velmor::platform;

namespace {

constexpr int kBackupDeleteAttempts = 10;

const char16_t *utf16(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

QString fromUtf16(const char16_t *text)
{
    return QString::fromUtf16(text);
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
        emit netReqFinish(kMsgExtraction, installDirectoryFailure());
        return false;
    }

    // Native separators from here on: backslashes on Windows, unchanged on
    // POSIX, so later steps (the id file, removing the package) still find
    // their paths.
    m_strInstallPath = QDir::toNativeSeparators(m_strInstallPath);
    m_strZipPath = QDir::toNativeSeparators(m_strZipPath);

    if (UnzipSetBaseDir(zip, utf16(m_strInstallPath)) != UZR_OK) {
        UnzipClose(zip);
        emit netReqFinish(kMsgExtraction, installDirectoryFailure());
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

    for (int i = 0; i < count; ++i) {
        const UnzipResult record = UnzipGetItem(zip, i, &entry);
        if (record != UZR_OK) {
            VELMOR_LOG << "UnzipGetItem Error" << i << record;
            noteFailure(QStringLiteral("#%1").arg(i), record);
            continue;
        }

        UnzipResult result = UnzipItem(zip, i, entry.path);
        if (result != UZR_OK) {
            const QString name = fromUtf16(entry.path);
            const QString target = QStringLiteral("%1/%2").arg(m_strInstallPath, name);
            QString backup = QStringLiteral("%1/%2_old").arg(m_strInstallPath, name);

            for (int attempt = 0; attempt < kBackupDeleteAttempts; ++attempt) {
                backup = QDir::toNativeSeparators(backup);
                if (!platform::pathExists(utf16(backup))) {
                    VELMOR_LOG << "old file Name" << backup;
                    break;
                }
                if (platform::deleteFile(utf16(backup))) {
                    VELMOR_LOG << QStringLiteral("DeleteFileW old file suc(%1)").arg(backup);
                    break;
                }
                VELMOR_LOG << backup << platform::lastFileError();
            }

            const bool movedAside = platform::renameReplacing(utf16(target), utf16(backup));
            if (!movedAside)
                VELMOR_LOG << "MoveFileExW" << target << backup << platform::lastFileError();

            result = UnzipItem(zip, i, entry.path);
            if (result != UZR_OK) {
                VELMOR_LOG << "UnzipItem second  Error" << result;
                // Put the previous file back rather than leave the entry
                // with neither the old nor a complete new file.
                if (movedAside && !platform::renameReplacing(utf16(backup), utf16(target)))
                    VELMOR_LOG << "MoveFileExW" << backup << target << platform::lastFileError();
                noteFailure(name, result);
            } else {
                VELMOR_LOG << "UnzipItem second  Suc";
            }
        }
        emit netReqFinish(kMsgExtraction, progressMessage(count, i + 1));
    }
    UnzipClose(zip);

    if (failed != 0) {
        const QString error = QStringLiteral("%1 个文件安装失败，第一个：%2（错误码 %3）")
                                  .arg(failed)
                                  .arg(firstFailedName, resultCode(firstFailedCode));
        emit netReqFinish(kMsgExtraction,
                          failureMessage(QString::fromUtf8(kTextInstallFilesFailed), error));
        return false;
    }
    return true;
}
