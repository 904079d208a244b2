// The texts of the Linux desktop: the freedesktop menu entry of the
// installed client, and where the user's desktop folder is.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmor {
namespace ui {

inline constexpr char kMenuEntryFile[] = "velmor-client.desktop";
inline constexpr char kMenuIconFile[] = "velmor-client.png";

// The menu entry (UTF-8): name, icon, the client as the command, its
// folder as the working folder. Nothing when a path holds a control
// character, which an entry cannot carry safely.
std::optional<QByteArray> menuEntryText(const QString &clientPath, const QString &workingFolder,
                                        const QString &iconPath);

// The desktop folder as `xdg-user-dir DESKTOP` finds it in the text of
// user-dirs.dirs: the last XDG_DESKTOP_DIR="..." line, "$HOME/..." or an
// absolute path, with the backslash escapes the file may hold. The file is
// read, never run: any other "$" makes the line unusable. Nothing when no
// such line is there; an empty text when the line is unusable or names the
// home folder itself (which means the user has no desktop folder).
std::optional<QString> desktopFolderFromUserDirs(const QByteArray &userDirs, const QString &home);

} // namespace ui
} // namespace velmor
