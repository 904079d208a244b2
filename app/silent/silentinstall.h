// The unattended installation (VelmorSetup /S): no window and no message
// box, the same worker, checks, journal and registration as a click on
// "立即安装" with the agreement accepted; the steps go to the installation
// log, one line per outcome to stdout or stderr.
#pragma once

#include "setuparguments.h"

namespace velmor {
namespace silent {

// Runs the installation to its end and returns the exit code
// (installlog/outcome.h). Creates the application object itself (a core
// one: no display is needed).
int runSilentInstall(int &argc, char **argv, const SetupArguments &arguments);

} // namespace silent
} // namespace velmor
