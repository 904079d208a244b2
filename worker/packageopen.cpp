/*
 * Opens the package through its held handle, then compares the size its entries declare with the
 * free space for the install folder. A failed test fills *failure and returns null. On success
 * *failure is left alone and the reader is returned open, for the caller to close.
 */
#include "packageopen.h"

#include "debuglog.h"
#include "failurecause.h"
#include "installfolderchecks.h"
#include "packagefile.h"
#include "workermessages.h"

#include <QDir>

namespace velmor {
namespace worker {

UnzipHandle openCheckedPackage(const PackageFile *package, const QString &installPath,
                               QString *failure)
{
    const bool held = package != nullptr && package->isOpen();
    UnzipHandle zip = held ? UnzipOpenFile(package->handle(), nullptr) : nullptr;
    if (zip == nullptr) {
        // Overlapping entries (a zip bomb) are refused here too.
        const QString path = package != nullptr ? package->path() : QString();
        // A null reader has two causes, and held tells them apart: no open package, or one that
        // the zip reader refused.
        const QString reason = held ? QStringLiteral("无法打开安装包 %1：不是有效的 zip 压缩包").arg(path)
                                    : QStringLiteral("无法打开安装包 %1：文件不存在").arg(path);
        *failure = failureMessageWithCause(QString::fromUtf8(kTextPackageDamaged), reason,
                                           failureCause(kCausePackageDamaged));
        return nullptr;
    }

    std::uint64_t needed = 0;
    UnzipGetTotalSize(zip, &needed);
    quint64 available = 0;
    // An unknown amount of free space also gives an empty text, so the extraction then goes ahead.
    const QString shortfall = freeSpaceShortfall(installPath, needed, &available);
    if (!shortfall.isEmpty()) {
        VELMOR_LOG << shortfall;
        UnzipClose(zip);
        *failure = failureMessageWithCause(QString::fromUtf8(kTextDiskFull), shortfall,
                                           diskFullCause(QDir::toNativeSeparators(installPath),
                                                         qint64(needed), qint64(available)));
        return nullptr;
    }
    return zip;
}

} // namespace worker
} // namespace velmor
