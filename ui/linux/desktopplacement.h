// Placing the client on a Linux desktop: the desktop shortcut in the XDG
// desktop folder and the menu entry with its icon. The installer may run
// as root while the folders belong to a user, who may have planted links
// there: a folder is opened once and checked by its owner, and each file is
// made under a fresh name in that folder and renamed over the old one, so
// that no link in the place of the file is ever followed.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace velmor {
namespace ui {

// The user's desktop folder (`xdg-user-dir DESKTOP`: user-dirs.dirs in
// ${XDG_CONFIG_HOME:-~/.config}, else ~/Desktop), or an empty text with the
// reason in `why` when there is none.
QString xdgDesktopFolder(QString *why);

// Where menu entries and icons go (below "applications" and
// "icons/hicolor/128x128/apps"): as root the system's folder for locally
// installed programs, /usr/local/share, whatever the environment says (it
// may come from the user who started the installer); otherwise the user's
// ${XDG_DATA_HOME:-~/.local/share}. Owned by the running user.
QString menuDataFolder();

// Test seam, not a product option: the suites, which run as root, keep the
// menu entry in their own folder. Empty: the folder above.
void setMenuDataFolderForTesting(const QString &folder);

// The owner of the home folder: the desktop folder must be theirs.
uid_t homeOwner();

// Places a file with `content` (with `mode`), or a symbolic link to
// `target`, named `name` in `folder`, replacing what stood there under
// that name. The folder must be owned by `owner` and must not be writable
// by everyone; what is placed gets that owner. False with the reason in
// `why`.
bool placeFile(const QString &folder, const QString &name, const QByteArray &content, uid_t owner,
               QString *why, mode_t mode = 0644);
bool placeLink(const QString &folder, const QString &name, const QString &target, uid_t owner, QString *why);

} // namespace ui
} // namespace velmor
