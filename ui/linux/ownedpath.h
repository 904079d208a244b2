// Files the installer keeps in folders a user may own (the registry
// stand-ins below ~/.config), reached without ever following a link: the
// installer may run as root with a user's environment, and that user may
// have put a link anywhere on the way. Each folder from "/" down is opened
// by name with O_NOFOLLOW relative to the one above and checked: it belongs
// to root or to the expected owner, and nobody else can write it (a root
// folder with the sticky bit, such as /tmp, may be passed through: the
// folder below it is checked in its turn). A file is read through the
// handle that was checked, and written under a fresh name in its opened
// folder, flushed and renamed over the old one.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace velmor {
namespace ui {

// Opens the folder at the absolute `path` as described above; with
// `create`, missing folders are made (mode 0755, owned as the folder they
// are made in). Returns the descriptor, or -1 with the reason in `why`.
int openOwnedFolder(const QString &path, uid_t owner, bool create, QString *why);

// Reads the regular file `path` (at most `limit` bytes). False with the
// reason in `why`; a missing file is an empty one, and *missing says so.
bool readOwnedFile(const QString &path, uid_t owner, qint64 limit, QByteArray *content, bool *missing,
                   QString *why);

// Replaces the file `path` with `content` (mode 0644, owned as its
// folder), creating missing folders.
bool writeOwnedFile(const QString &path, uid_t owner, const QByteArray &content, QString *why);

} // namespace ui
} // namespace velmor
