/*
 * Walks an absolute path down from "/" one folder at a time, checks each through its open
 * descriptor, and reads or replaces a file in the last one. openOwnedFolder does the walk;
 * readOwnedFile and writeOwnedFile give it folderOf(path) and then reach nameOf(path) relative to
 * the descriptor it returns. errno is part of the contract between them: it is how readOwnedFile
 * recognises a missing folder.
 */
#include "ownedpath.h"

#include "platform/descriptor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace ui {

using platform::Descriptor;

namespace {

constexpr int kTemporaryNameAttempts = 16;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool trustedOwner(uid_t uid, uid_t owner)
{
    // Root counts beside the owner because the walk starts at "/", which normally belongs to root,
    // as do the folders just below it.
    return uid == 0 || uid == owner;
}

// A folder on the way: root's or the owner's, and writable by nobody else,
// except a root folder with the sticky bit that is only passed through.
bool checkFolder(int fd, const QString &shown, uid_t owner, bool last, QString *why)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *why = QStringLiteral("%1: %2").arg(shown, errnoText(errno));
        return false;
    }
    const bool othersWrite = info.st_mode & (S_IWGRP | S_IWOTH);
    // Root's /tmp with mode 1777 passes on the way to a folder below it, but is refused as the
    // last folder, where the file itself would go. A user's folder with mode 0775 is refused in
    // both places.
    const bool sharedButSticky = !last && info.st_uid == 0 && (info.st_mode & S_ISVTX);
    if (!S_ISDIR(info.st_mode) || !trustedOwner(info.st_uid, owner) || (othersWrite && !sharedButSticky)) {
        *why = QStringLiteral("%1 belongs to user %2 (expected %3 or root) or others can write it")
                   .arg(shown)
                   .arg(info.st_uid)
                   .arg(owner);
        return false;
    }
    return true;
}

// Splits an absolute path into its folder's components and its last name.
bool splitPath(const QString &path, QStringList *parts, QString *why)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("%1 is not an absolute path").arg(path);
        return false;
    }
    *parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // ".." is no link, so O_NOFOLLOW would not stop it from leading the walk back up. Empty parts
    // are dropped before this: "//a//b/" gives "a" and "b", and "/" gives an empty list.
    for (const QString &part : *parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *why = QStringLiteral("%1 names . or ..").arg(path);
            return false;
        }
    }
    return true;
}

QString folderOf(const QString &path)
{
    // The slash is kept so that "/a" gives "/"; an empty text would be refused by splitPath as not
    // absolute.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString nameOf(const QString &path)
{
    // Expects a path without a slash at its end: "/a/b" gives "b", while "/a/b/" would give an
    // empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

int openOwnedFolder(const QString &path, uid_t owner, bool create, QString *why)
{
    QStringList parts;
    if (!splitPath(path, &parts, why))
        return -1;
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString shown = QStringLiteral("/");
    // With no parts "/" is itself the last folder, so the exception for sticky folders does not
    // apply to it.
    if (folder.get() < 0 || !checkFolder(folder.get(), shown, owner, parts.isEmpty(), why))
        return -1;
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        shown += parts[i] + QLatin1Char('/');
        bool made = false;
        // Creating comes first, without asking whether the folder exists: EEXIST is the normal
        // answer for one that does. What stands there is judged by the openat and checkFolder
        // below.
        if (create && mkdirat(folder.get(), name.constData(), 0755) == 0)
            made = true;
        else if (create && errno != EEXIST) {
            *why = QStringLiteral("%1: %2").arg(shown, errnoText(errno));
            return -1;
        }
        // O_NOFOLLOW concerns only the last name of a path, which is why each call gets a single
        // name.
        Descriptor next(openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // Building the message may change errno, so it is kept and put back.
            const int error = errno;
            *why = QStringLiteral("%1: %2").arg(shown, errnoText(error));
            errno = error; // a missing folder is told apart by the caller
            return -1;
        }
        if (made) {
            // A folder made here belongs to whoever owns the one above:
            // the user below their home, root elsewhere.
            struct stat above;
            // A failed fchown is not reported; the folder then keeps its owner and checkFolder
            // decides on it.
            if (fstat(folder.get(), &above) == 0 && above.st_uid != geteuid())
                (void)!fchown(next.get(), above.st_uid, above.st_gid);
        }
        if (!checkFolder(next.get(), shown, owner, i == parts.size() - 1, why))
            return -1;
        // Closes the folder above and keeps this one. Without release() `next` would close it at
        // the end of the round.
        folder.reset(next.release());
    }
    // The caller now owns the descriptor and has to close it.
    return folder.release();
}

bool readOwnedFile(const QString &path, uid_t owner, qint64 limit, QByteArray *content, bool *missing,
                   QString *why)
{
    content->clear();
    *missing = false;
    QStringList parts;
    if (!splitPath(path, &parts, why) || parts.isEmpty())
        return false;
    Descriptor folder(openOwnedFolder(folderOf(path), owner, false, why));
    // A missing folder means a missing file: the result is true with empty content. `why` is
    // filled even then, so callers should go by the result and *missing.
    if (folder.get() < 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    // Non-blocking, so that a FIFO in its place cannot hold the installer.
    Descriptor file(openat(folder.get(), QFile::encodeName(nameOf(path)).constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        *missing = errno == ENOENT;
        *why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return *missing;
    }
    struct stat info;
    // A hard link passes O_NOFOLLOW, so a file that has a second name elsewhere is refused by its
    // link count.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
        || !trustedOwner(info.st_uid, owner) || info.st_size > limit) {
        *why = QStringLiteral("%1 is not a file of user %2 or root of at most %3 bytes").arg(path).arg(owner).arg(limit);
        return false;
    }
    // The size was checked against `limit` above, so the cast holds as long as `limit` fits an
    // int.
    content->resize(int(info.st_size));
    qint64 got = 0;
    while (got < info.st_size) {
        const ssize_t n = ::read(file.get(), content->data() + got, size_t(info.st_size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // If the file shrank after fstat, the unread rest is cut off: of 100 bytes expected and 60
    // read, 60 remain.
    content->truncate(int(got));
    return true;
}

bool writeOwnedFile(const QString &path, uid_t owner, const QByteArray &content, QString *why)
{
    QStringList parts;
    if (!splitPath(path, &parts, why) || parts.isEmpty())
        return false;
    Descriptor folder(openOwnedFolder(folderOf(path), owner, true, why));
    if (folder.get() < 0)
        return false;
    struct stat folderInfo;
    // The new file takes its owner from the folder, so this is read before anything is made.
    if (fstat(folder.get(), &folderInfo) != 0) {
        *why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }

    const QByteArray finalName = QFile::encodeName(nameOf(path));
    QByteArray tmp;
    Descriptor file;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file.get() < 0; ++attempt) {
        tmp = '.' + finalName + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        file.reset(openat(folder.get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // Only a taken name is worth another try; any other error ends the loop and is reported
        // below.
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0) {
        *why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    // Holds the first failure: each later step runs only while it is 0, so an incomplete file is
    // not renamed into place.
    int error = 0;
    qint64 written = 0;
    while (error == 0 && written < content.size()) {
        const ssize_t n = ::write(file.get(), content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += n;
    }
    if (error == 0 && fchmod(file.get(), 0644) != 0)
        error = errno;
    // When root writes into a folder of user 1000, the file goes to 1000 and the folder's group.
    // In a folder of the running user nothing is changed.
    if (error == 0 && folderInfo.st_uid != geteuid() && fchown(file.get(), folderInfo.st_uid, folderInfo.st_gid) != 0)
        error = errno;
    // Flushed before the rename, so that a crash does not leave the final name with missing
    // content.
    if (error == 0 && fsync(file.get()) != 0)
        error = errno;
    file.reset(-1);
    if (error == 0 && renameat(folder.get(), tmp.constData(), folder.get(), finalName.constData()) != 0)
        error = errno;
    if (error != 0) {
        // The temporary file still exists in every case that leads here, a failed rename included.
        unlinkat(folder.get(), tmp.constData(), 0);
        *why = QStringLiteral("%1: %2").arg(path, errnoText(error));
        return false;
    }
    fsync(folder.get());
    return true;
}

} // namespace ui
} // namespace velmor
