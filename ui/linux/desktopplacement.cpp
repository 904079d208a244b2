/*
 * Finds the desktop and menu folders and puts files or symbolic links into them. placeFile and
 * placeLink supply only the step that makes an entry; placeEntry opens and checks the folder, runs
 * that step under a temporary name and renames the result to the final one. These steps use one
 * folder descriptor, so the folder that was checked is the one written to, even if its path is
 * changed meanwhile. A step that fails removes what it made before it returns its errno value.
 */
#include "desktopplacement.h"

#include "desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace ui {

namespace {

constexpr qint64 kUserDirsLimit = 64 * 1024; // user-dirs.dirs is a few lines
constexpr int kTemporaryNameAttempts = 16;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString environmentOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // Only absolute paths count; anything else is ignored.
    return value.startsWith(QLatin1Char('/')) ? value : fallback;
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // getpwuid returns storage that a later call may overwrite; decodeName makes a copy of the
    // path.
    const passwd *entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

// An open folder, closed at the end of the scope.
class Folder
{
public:
    explicit Folder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Folder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Opens `folder` and checks whom it belongs to.
bool openChecked(const QString &folder, uid_t owner, Folder &opened, QString *why)
{
    // The reason is the errno left by the open in Folder's constructor, so no other system call
    // may come between the two.
    if (opened.fd() < 0) {
        *why = QStringLiteral("%1: %2").arg(folder, errnoText(errno));
        return false;
    }
    struct stat info;
    if (fstat(opened.fd(), &info) != 0) {
        *why = QStringLiteral("%1: %2").arg(folder, errnoText(errno));
        return false;
    }
    if (info.st_uid != owner || (info.st_mode & S_IWOTH)) {
        *why = QStringLiteral("%1 belongs to user %2 (expected %3) or is writable by everyone")
                   .arg(folder)
                   .arg(info.st_uid)
                   .arg(owner);
        return false;
    }
    return true;
}

// Makes the new entry under a fresh hidden name with `make`, then renames
// it over `name`. `make` returns 0 or an errno value; EEXIST tries another
// name.
bool placeEntry(const QString &folder, const QString &name, uid_t owner,
                const std::function<int(int dir, const QByteArray &tmp)> &make, QString *why)
{
    Folder opened(folder);
    if (!openChecked(folder, owner, opened, why))
        return false;

    const QByteArray finalName = QFile::encodeName(name);
    QByteArray tmp;
    // Starting with EEXIST lets the first round run. Success or another error ends the loop, and
    // after 16 taken names EEXIST itself is reported.
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        tmp = '.' + finalName + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        error = make(opened.fd(), tmp);
    }
    if (error != 0) {
        *why = QStringLiteral("%1/%2: %3").arg(folder, QFile::decodeName(tmp), errnoText(error));
        return false;
    }
    // The rename replaces a link standing under the final name instead of following it, and
    // readers see either the old entry or the new one.
    if (renameat(opened.fd(), tmp.constData(), opened.fd(), finalName.constData()) != 0) {
        // Saved first, since unlinkat may change errno.
        error = errno;
        unlinkat(opened.fd(), tmp.constData(), 0);
        *why = QStringLiteral("%1/%2: %3").arg(folder, name, errnoText(error));
        return false;
    }
    // Flushes the folder, so that the rename itself lasts; its result does not affect the return
    // value.
    fsync(opened.fd());
    return true;
}

} // namespace

QString xdgDesktopFolder(QString *why)
{
    const QString home = homeFolder();
    if (home.isEmpty()) {
        *why = QStringLiteral("no home folder");
        return QString();
    }
    const QString config = environmentOr("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    QFile userDirs(config + QStringLiteral("/user-dirs.dirs"));
    // No value means no file or no such line and leads to ~/Desktop; an empty text means an
    // unusable setting and ends with a reason, without that fallback.
    std::optional<QString> configured;
    if (userDirs.open(QIODevice::ReadOnly))
        configured = desktopFolderFromUserDirs(userDirs.read(kUserDirsLimit), home);

    if (configured && configured->isEmpty()) {
        *why = QStringLiteral("%1 names no usable desktop folder").arg(userDirs.fileName());
        return QString();
    }
    const QString folder = configured ? *configured : home + QStringLiteral("/Desktop");
    if (!QFileInfo(folder).isDir()) {
        *why = QStringLiteral("the desktop folder %1 does not exist").arg(folder);
        return QString();
    }
    return folder;
}

static QString &menuDataFolderForTesting()
{
    // The one string that the setter writes and menuDataFolder reads, made on first use.
    static QString folder;
    return folder;
}

QString menuDataFolder()
{
    if (!menuDataFolderForTesting().isEmpty())
        return menuDataFolderForTesting();
    if (geteuid() == 0)
        return QStringLiteral("/usr/local/share");
    return QDir::cleanPath(environmentOr("XDG_DATA_HOME", homeFolder() + QStringLiteral("/.local/share")));
}

void setMenuDataFolderForTesting(const QString &folder)
{
    menuDataFolderForTesting() = folder;
}

uid_t homeOwner()
{
    struct stat info;
    // Follows links, so a linked home counts with the owner of the folder it leads to.
    if (stat(QFile::encodeName(homeFolder()).constData(), &info) != 0)
        return geteuid();
    return info.st_uid;
}

bool placeFile(const QString &folder, const QString &name, const QByteArray &content, uid_t owner,
               QString *why, mode_t mode)
{
    return placeEntry(folder, name, owner, [&](int dir, const QByteArray &tmp) {
        // O_EXCL fails with EEXIST on any existing name, even a dangling link, and placeEntry then
        // tries another. Mode 0600 keeps the content private until it is complete.
        const int fd = openat(dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        int error = 0;
        qint64 written = 0;
        while (error == 0 && written < content.size()) {
            // A write may take only a part: 4096 of 10000 bytes leave 5904 for the next round.
            // After EINTR neither branch applies and the same bytes are tried again.
            const ssize_t got = ::write(fd, content.constData() + written, size_t(content.size() - written));
            if (got < 0 && errno != EINTR)
                error = errno;
            else if (got > 0)
                written += got;
        }
        // The group value -1 leaves the group as it is. The flush comes before placeEntry's
        // rename, so that the final name does not get content that is not yet on disk.
        if (error == 0 && (fchmod(fd, mode) != 0 || fchown(fd, owner, gid_t(-1)) != 0 || fsync(fd) != 0))
            error = errno;
        ::close(fd);
        if (error != 0)
            unlinkat(dir, tmp.constData(), 0);
        return error;
    }, why);
}

bool placeLink(const QString &folder, const QString &name, const QString &target, uid_t owner, QString *why)
{
    return placeEntry(folder, name, owner, [&](int dir, const QByteArray &tmp) {
        // The target is stored as text; it need not exist.
        if (symlinkat(QFile::encodeName(target).constData(), dir, tmp.constData()) != 0)
            return errno;
        // Without AT_SYMLINK_NOFOLLOW the target would change its owner instead of the link.
        if (fchownat(dir, tmp.constData(), owner, gid_t(-1), AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            unlinkat(dir, tmp.constData(), 0);
            return error;
        }
        return 0;
    }, why);
}

} // namespace ui
} // namespace velmor
