#include "installfolderchecks.h"

#include "debuglog.h"

#include "platform/diskspace.h"
#include "platform/file.h"
#include "platform/fileidentity.h"
#include "platform/folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

namespace velmor {
namespace worker {

namespace {

constexpr quint64 kMegabyte = 1024 * 1024;
const char kProbePrefix[] = "velmor-write-probe-";

// The folder itself and its parents up to the first one that exists,
// deepest first: what making it would create.
QStringList missingLevels(const QString &installPath, QString *existing)
{
    QStringList missing;
    QString level = QDir::cleanPath(QDir::fromNativeSeparators(installPath));
    while (!QFileInfo::exists(level)) {
        missing.append(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    *existing = level;
    return missing;
}

// A character that the registration cannot carry: a quote or a control
// character breaks the quoted "UninstallString" and the menu entry's
// values; elsewhere than on Windows a backslash would be part of a name
// where the registration's readers see a separator.
bool hasUnusableCharacter(const QString &installPath)
{
    for (const QChar c : installPath) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
#ifndef Q_OS_WIN
        if (c == QLatin1Char('\\'))
            return true;
#endif
    }
    return false;
}

} // namespace

bool installFolderUsable(const QString &installPath)
{
    if (hasUnusableCharacter(installPath)) {
        VELMOR_LOG << "install path refused, it holds a quote, a control character or a backslash:"
                   << installPath;
        return false;
    }
    QString existing;
    const QStringList made = missingLevels(installPath, &existing);
    bool usable = QDir().mkpath(installPath);
    if (usable) {
        // A new file of a name nobody can guess, removed at once.
        QTemporaryFile probe(QDir(installPath).filePath(QLatin1String(kProbePrefix) + QStringLiteral("XXXXXX")));
        usable = probe.open();
        if (!usable)
            VELMOR_LOG << installPath << probe.errorString();
    }
    for (const QString &level : made)
        QDir().rmdir(level);
    return usable;
}

void removeStaleWriteProbes(const QString &installPath)
{
    const QStringList names = QDir(installPath).entryList(
        {QLatin1String(kProbePrefix) + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
    if (names.isEmpty())
        return;
    // The same rule as the journal's recovery for a name it cannot prove
    // its own: the folder is the installer's user's alone.
    const platform::Folder folder =
        platform::openRootFolder(QDir::toNativeSeparators(installPath).toStdU16String().c_str());
    const platform::Ownership ownership =
        folder.isOpen() ? platform::ownershipOfFolder(folder) : platform::Ownership::Unknown;
    if (ownership != platform::Ownership::Private) {
        VELMOR_LOG << "write probes left alone:" << platform::describeOwnership(ownership);
        return;
    }
    for (const QString &name : names) {
        // The listing's filter is not what decides: only a probe's name is
        // ever removed, whatever the listing returned.
        if (!name.startsWith(QLatin1String(kProbePrefix)) || name.size() == int(qstrlen(kProbePrefix)))
            continue;
        const std::u16string native = name.toStdU16String();
        // Looked at through the folder, never followed.
        if (platform::inspectName(folder, native.c_str()).kind != platform::NameKind::File)
            continue;
        if (platform::removeFileIn(folder, native.c_str()))
            VELMOR_LOG << "removed a write probe an earlier run left:" << name;
    }
}

QString freeSpaceShortfall(const QString &installPath, quint64 needed, quint64 *availableOut)
{
    QString existing;
    missingLevels(installPath, &existing);
    const QString native = QDir::toNativeSeparators(existing);
    std::uint64_t available = 0;
    if (!platform::freeDiskSpace(reinterpret_cast<const char16_t *>(native.utf16()), &available)) {
        VELMOR_LOG << "free space unknown" << native << platform::lastFileError();
        return QString();
    }
    if (availableOut)
        *availableOut = available;
    if (needed <= available)
        return QString();
    // Rounded so that "needed" never reads as less than "available".
    return QStringLiteral("需要 %1 MB，可用 %2 MB")
        .arg(needed / kMegabyte + (needed % kMegabyte != 0 ? 1 : 0))
        .arg(available / kMegabyte);
}

} // namespace worker
} // namespace velmor
