// What the installer needs of the system around one run beside its window:
// where its log lives, the command line as typed, and the console of the
// program that started it. Strings are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace velmor {
namespace platform {

// Where the installation log is written unless the command line names a
// file: a folder of the system's or the user's own (opened as it is), the
// folders below it that the installer makes itself (never reached through
// a link), and the file's name.
//   Windows: %ProgramData% (the known folder), Velmor, VelmorSetup.log
//   POSIX, root: /var/log, velmor-setup.log
//   POSIX, others: ${XDG_CACHE_HOME:-$HOME/.cache}, velmor, velmor-setup.log
struct LogPlace
{
    std::string baseFolder;             // empty when there is none
    std::vector<std::string> ownFolders;
    std::string fileName;
};
LogPlace defaultLogPlace();

// The whole command line exactly as the system passed it (Windows), so
// that an argument may hold spaces without quotes; empty where programs get
// their arguments one by one (POSIX).
std::string rawCommandLine();

// A program built for the window subsystem has no console: writes to
// stdout and stderr go to the console of the program that started it when
// there is one (Windows). Nothing to do elsewhere.
void useParentConsole();

} // namespace platform
} // namespace velmor
