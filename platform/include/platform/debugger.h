// Whether a debugger is watching this process. Crash handling asks it before
// writing a dump, so that an attached debugger sees the fault untouched.
#pragma once

namespace velmor {
namespace platform {

// True when a debugger (Windows) or any ptrace tracer (POSIX: the TracerPid
// line of /proc/self/status) is attached. Async-signal-safe: it is called
// from crash handlers.
bool IsDebuggerAttached();

} // namespace platform
} // namespace velmor
