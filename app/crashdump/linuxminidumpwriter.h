// Writes a minidump of the running process from inside a fatal-signal
// handler. Everything that needs memory or the C library's non-reentrant
// parts is set up by PrepareMinidumpWriter(); WriteMinidump() then uses only
// async-signal-safe system calls and preallocated buffers.
#pragma once

#include <csignal>
#include <ucontext.h>

namespace velmor {
namespace crashdump {

// Reserves the working buffers and records what does not change while the
// process runs (executable path, kernel version, processor count). Returns
// false when the buffers cannot be had; the writer then writes nothing.
bool PrepareMinidumpWriter();

// Writes the dump for the calling thread's fault to fd (a new, empty file):
// header, system information, the thread with its register context and
// stack, the exception (signal number, code and fault address), the module
// list with build ids, the memory of the stack and of the modules' data
// segments, the process id and the text of /proc/self/maps. Returns false if
// the file could not be written completely.
bool WriteMinidump(int fd, int signalNumber, const siginfo_t *info, const ucontext_t *context);

} // namespace crashdump
} // namespace velmor
