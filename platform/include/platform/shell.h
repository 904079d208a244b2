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

// Starts the program at `program`, with no arguments, in
// `workingDirectory`, and does not wait for it. Windows opens it through
// the shell ("open" verb, the path quoted); elsewhere it is executed
// directly, never through a shell, so no character of either path is
// interpreted. Returns whether the program was started.
bool startProgram(const std::string &program, const std::string &workingDirectory);

} // namespace platform
} // namespace velmor
