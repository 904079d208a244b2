// Crash dumps: when any thread faults and nothing handles it, a minidump of
// the process is written to "DumpFile-YYYYMMDD-HHMMSS.dmp" (local time) in
// the current working directory, then the process ends. With a debugger
// attached nothing is written and the fault is left to the debugger.
#pragma once

#ifdef _WIN32
struct _EXCEPTION_POINTERS;
#endif

namespace velmor {

// Installs the process-wide crash hook. main() calls it first, before the
// application object exists, so faults during start-up are covered too.
// Everything the hook needs at crash time is prepared here.
//  - Windows: CrashDumpFilter becomes the unhandled-exception filter.
//  - Linux: a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that
//    runs on an alternate signal stack (set up for the calling thread).
void InstallCrashDumpFilter();

// Gives the calling thread its own alternate signal stack, so that a stack
// overflow on it can still be dumped (Linux; a no-op elsewhere). Threads
// call it first thing in their body; the stack is released when the thread
// ends. Without it a thread's crash is still dumped, on its own stack.
void PrepareCrashStackForThisThread();

#ifdef _WIN32
// The unhandled-exception filter: writes the dump with the debug-help
// library (loaded at crash time) and returns EXCEPTION_EXECUTE_HANDLER, or
// EXCEPTION_CONTINUE_SEARCH when a debugger is attached.
long __stdcall CrashDumpFilter(_EXCEPTION_POINTERS *pExceptionInfo);
#endif

} // namespace velmor
