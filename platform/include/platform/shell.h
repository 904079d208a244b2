// Shell and environment services the installer window needs: where
// programs are installed by default, and starting the installed client.
// Strings are UTF-8.
#pragma once

#include <string>

namespace velmor {
namespace platform {

// The Program Files folder: "%ProgramFiles%" expanded into a buffer of 260
// characters on Windows (an unset variable stays unexpanded there). On
// other systems: $ProgramFiles when set, otherwise /opt for root and
// ${XDG_DATA_HOME:-$HOME/.local/share} for everyone else. No trailing
// separator.
std::string programFilesFolder();

enum class StartResult {
    Started,
    Failed,          // the program could not be started
    NoUserToStartAs, // elevated, and no unelevated user to start it as
};

// Starts the program at `program`, with no arguments, in
// `workingDirectory`, and does not wait for it; never elevated, but as the
// user who started the installer. Windows opens it through the shell
// ("open" verb, the path quoted) when the installer is not elevated; an
// elevated one starts it with the desktop shell's own token (the process
// of GetShellWindow, its token duplicated, CreateProcessWithTokenW), and
// with no shell, or an elevated one, it is not started (NoUserToStartAs).
// Elsewhere it is executed directly, never
// through a shell, so no character of either path is interpreted; when
// running as root, as the user the elevation tool names (SUDO_UID and
// SUDO_GID, or PKEXEC_UID), with that user's groups and a clean
// environment (HOME, USER, LOGNAME and SHELL of the user's account, a
// fixed PATH, and only the display's variables passed on).
StartResult startProgram(const std::string &program, const std::string &workingDirectory);

} // namespace platform
} // namespace velmor
