// The Linux crash hook: a handler for the fatal signals that writes one
// minidump and then lets the process die of the same signal.

#include "crashdump.h"
#include "dumpfilename.h"
#include "linuxminidumpwriter.h"
#include "platform/debugger.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmor {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Read by the handler; set once at installation. The offset of the local
// clock is taken then because the time-zone database cannot be read safely
// in a signal handler.
long g_utcOffsetSeconds = 0;

// The thread that is writing the dump; 0 while none is.
std::atomic<pid_t> g_dumpingThread{0};

void RestoreDefaultHandlers()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kCrashSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

void WriteDumpFile(int signalNumber, siginfo_t *info, void *context)
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[crashdump::kDumpFileNameSize];
    crashdump::FormatDumpFileName(static_cast<int64_t>(now.tv_sec) + g_utcOffsetSeconds, name);

    // An older dump of the same second is replaced; a symbolic link planted
    // under that name is not followed. The dump holds process memory, so it
    // is readable by its owner only.
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    crashdump::WriteMinidump(fd, signalNumber, info, static_cast<const ucontext_t *>(context));
    ::close(fd);
}

void CrashSignalHandler(int signalNumber, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t writer = 0;
    if (!g_dumpingThread.compare_exchange_strong(writer, self)) {
        if (writer != self) {
            // Another thread faulted first and is writing the dump; it ends
            // the process when done.
            for (;;)
                ::pause();
        }
    } else if (!platform::IsDebuggerAttached()) {
        WriteDumpFile(signalNumber, info, context);
    }

    RestoreDefaultHandlers();
    // A fault repeats when the handler returns and then ends the process by
    // the default action. A signal that was sent (abort, kill) would not, so
    // it is sent again; it stays blocked until the handler returns.
    if (!info || info->si_code <= 0 || signalNumber == SIGABRT)
        ::syscall(SYS_tgkill, ::getpid(), self, signalNumber);
    errno = savedErrno;
}

// Per-thread alternate signal stack, released when the thread ends.
struct AlternateStack {
    void *memory = nullptr;
    size_t size = 0;

    ~AlternateStack()
    {
        if (!memory)
            return;
        stack_t current = {};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char *>(memory) + pageSize()) {
            stack_t disable = {};
            disable.ss_flags = SS_DISABLE;
            ::sigaltstack(&disable, nullptr);
        }
        ::munmap(memory, size);
    }

    static size_t pageSize()
    {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : 4096;
    }
};

thread_local AlternateStack t_alternateStack;

} // namespace

void PrepareCrashStackForThisThread()
{
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return; // this thread already has one (ours or its own)

    // Room for the handler and the writer's call chain, above the kernel's
    // own minimum (which grows with the processor's register state).
    size_t usable = 64 * 1024;
#ifdef _SC_SIGSTKSZ
    const long minimum = ::sysconf(_SC_SIGSTKSZ);
    if (minimum > 0)
        usable += static_cast<size_t>(minimum);
#else
    usable += SIGSTKSZ;
#endif
    const size_t page = AlternateStack::pageSize();
    usable = (usable + page - 1) / page * page;
    const size_t total = usable + page; // one guard page below the stack
    void *memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    ::mprotect(memory, page, PROT_NONE);

    stack_t stack = {};
    stack.ss_sp = static_cast<char *>(memory) + page;
    stack.ss_size = usable;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, total);
        return;
    }
    t_alternateStack.memory = memory;
    t_alternateStack.size = total;
}

void InstallCrashDumpFilter()
{
#if defined(__x86_64__)
    const time_t now = ::time(nullptr);
    struct tm local = {};
    if (::localtime_r(&now, &local))
        g_utcOffsetSeconds = local.tm_gmtoff;
    if (!crashdump::PrepareMinidumpWriter())
        return;
    PrepareCrashStackForThisThread();

    // Any handler installed before is replaced, as on Windows.
    struct sigaction action = {};
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kCrashSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kCrashSignals)
        ::sigaction(signalNumber, &action, nullptr);
#endif
    // Elsewhere the dump's register context has no writer yet; the default
    // signal handling stays.
}

} // namespace velmor
