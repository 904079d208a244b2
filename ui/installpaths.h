// The texts derived from the install directory. The install directory
// always ends with a path separator; file names are appended directly.
#pragma once

#include <QString>

namespace velmor {
namespace ui {

inline constexpr char kProductFolder[] = "Velmor";
inline constexpr char kClientFile[] = "OrvaneClient.exe";
inline constexpr char kUninstallerFile[] = "uninstall.exe";
// A shell link on Windows; a freedesktop launcher on a Linux desktop.
#ifdef _WIN32
inline constexpr char kShortcutFile[] = "Velmor云电脑.lnk";
#else
inline constexpr char kShortcutFile[] = "Velmor云电脑.desktop";
#endif
inline constexpr char kUserKey[] = "HKEY_CURRENT_USER\\Software\\Velmor";
inline constexpr char kUninstallKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmor";

// Nothing stored: the Program Files folder, the product folder and the
// system's separator after each ("C:\Program Files\Velmor\", "/opt/Velmor/").
QString defaultInstallDirectory(const QString &programFiles);
// A folder picked in the folder dialog (forward slashes), then "/Velmor/".
QString chosenInstallDirectory(const QString &folder);

// The installed client: the install directory followed by its file name.
QString clientPath(const QString &installDirectory);
// Where the client is started: on Windows the install directory with
// backslashes; elsewhere the install directory as it is.
QString clientWorkingFolder(const QString &installDirectory);
// The install directory in backslashes ("//" becomes one), then the
// uninstaller's file name.
QString uninstallerPath(const QString &installDirectory);
// The desktop shortcut beside the given desktop folder.
QString shortcutPath(const QString &desktopFolder);

} // namespace ui
} // namespace velmor
