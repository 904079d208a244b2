// How an installation ended, as the log, the unattended mode's exit code
// and support see it: the kind of failure decides the exit code.
#pragma once

#include <QString>

namespace velmor {
namespace ui {
struct WorkerResult;
}

namespace installlog {

// The exit codes of VelmorSetup /S (README, "Unattended installation").
enum ExitCode : int {
    kExitInstalled = 0,
    kExitOtherFailure = 1,    // none of the kinds below
    kExitUsage = 2,           // bad arguments: nothing was done
    kExitAlreadyRunning = 3,  // another installer (or the client's marker) runs
    kExitNetwork = 4,         // no connection, host, refused, time-out, HTTP error, TLS
    kExitIntegrity = 5,       // the package is damaged or failed its digest or signature
    kExitDisk = 6,            // too little room where the package or the files go
    kExitAccess = 7,          // the install folder or a file cannot be made or written
};

// The kind of a worker's failure message: by its "cause" where it has
// one, else by the step that sent it and its message.
ExitCode failureExitCode(int messageId, const ui::WorkerResult &result);

// "network", "integrity", ... for the log.
QString exitCodeName(int code);

} // namespace installlog
} // namespace velmor
