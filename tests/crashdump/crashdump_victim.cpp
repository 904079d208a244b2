// A program that installs the crash hook and then dies the way its argument
// asks, in functions with recognisable names:
//   null-write  SIGSEGV in WriteThroughNullPointer (fault address 0x10)
//   abort       SIGABRT from AbortOnPurpose
//   thread      SIGSEGV in CrashOnWorkerThread on a second thread
//   overflow    SIGSEGV in OverflowTheStack (needs the alternate stack)
//   thread-overflow  the same on a second thread that prepared its own
//   divide      SIGFPE in DivideByZero
//   illegal     SIGILL in ExecuteIllegalInstruction
//   bus         SIGBUS in TouchTruncatedMapping
// It prints "tid=<crashing thread id>" before crashing.

#include "crashdump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#define VICTIM_NOINLINE __attribute__((noinline))
// Keeps calls from becoming jumps, so every named function keeps its frame.
#define KEEP_FRAME() asm volatile("" ::: "memory")

namespace {

struct Record {
    int header[4];
    int value;
};
Record *volatile g_nullRecord = nullptr;

void AnnounceCrashingThread()
{
    std::printf("tid=%ld\n", static_cast<long>(::syscall(SYS_gettid)));
    std::fflush(stdout);
}

} // namespace

VICTIM_NOINLINE void WriteThroughNullPointer()
{
    AnnounceCrashingThread();
    g_nullRecord->value = 42;
    KEEP_FRAME();
}

VICTIM_NOINLINE void AbortOnPurpose()
{
    AnnounceCrashingThread();
    KEEP_FRAME();
    std::abort();
}

VICTIM_NOINLINE void CrashOnWorkerThread()
{
    AnnounceCrashingThread();
    g_nullRecord->value = 7;
    KEEP_FRAME();
}

VICTIM_NOINLINE void WorkerThreadBody()
{
    velmor::PrepareCrashStackForThisThread();
    CrashOnWorkerThread();
    KEEP_FRAME();
}

VICTIM_NOINLINE int OverflowTheStack(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == 0)
        AnnounceCrashingThread();
    const int deeper = OverflowTheStack(depth + 1);
    KEEP_FRAME();
    return deeper + frame[0];
}

volatile int g_divisor = 0;

VICTIM_NOINLINE int DivideByZero()
{
    AnnounceCrashingThread();
    const int quotient = 42 / g_divisor;
    KEEP_FRAME();
    return quotient;
}

VICTIM_NOINLINE void ExecuteIllegalInstruction()
{
    AnnounceCrashingThread();
    asm volatile("ud2");
    KEEP_FRAME();
}

// A mapping of a file that is then cut to nothing: touching it is a bus error.
VICTIM_NOINLINE int TouchTruncatedMapping()
{
    char path[] = "/tmp/velmor-victim-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0)
        return 4;
    auto *page = static_cast<volatile char *>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    ::unlink(path);
    if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0)
        return 4;
    AnnounceCrashingThread();
    const int value = page[0];
    KEEP_FRAME();
    return value;
}

VICTIM_NOINLINE void OverflowingThreadBody()
{
    velmor::PrepareCrashStackForThisThread();
    OverflowTheStack(0);
    KEEP_FRAME();
}

int main(int argc, char **argv)
{
    velmor::InstallCrashDumpFilter();
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "null-write") == 0) {
        WriteThroughNullPointer();
    } else if (std::strcmp(mode, "abort") == 0) {
        AbortOnPurpose();
    } else if (std::strcmp(mode, "thread") == 0) {
        std::thread worker(WorkerThreadBody);
        worker.join();
    } else if (std::strcmp(mode, "overflow") == 0) {
        return OverflowTheStack(0);
    } else if (std::strcmp(mode, "thread-overflow") == 0) {
        std::thread worker(OverflowingThreadBody);
        worker.join();
    } else if (std::strcmp(mode, "divide") == 0) {
        return DivideByZero();
    } else if (std::strcmp(mode, "illegal") == 0) {
        ExecuteIllegalInstruction();
    } else if (std::strcmp(mode, "bus") == 0) {
        return TouchTruncatedMapping();
    } else {
        std::fprintf(stderr, "usage: %s null-write|abort|thread|overflow|thread-overflow|divide|illegal|bus\n", argv[0]);
        return 2;
    }
    return 3; // survived the crash: the test fails on this exit code
}
