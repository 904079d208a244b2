// Windows counterpart of crashdump_victim: installs the crash filter and
// writes through a null pointer in WriteThroughNullPointer. With the
// argument "call-filter" it calls the filter itself, without exception
// information, and exits with 10 + its verdict.
#include "crashdump.h"

#include <cstdio>
#include <cstring>

namespace {

struct Record {
    int header[4];
    int value;
};
Record *volatile g_nullRecord = nullptr;

} // namespace

__attribute__((noinline)) void WriteThroughNullPointer()
{
    g_nullRecord->value = 42;
    asm volatile("" ::: "memory");
}

int main(int argc, char **argv)
{
    velmor::InstallCrashDumpFilter();
    if (argc > 1 && std::strcmp(argv[1], "call-filter") == 0)
        return 10 + static_cast<int>(velmor::CrashDumpFilter(nullptr));
    std::puts("crashing");
    std::fflush(stdout);
    WriteThroughNullPointer();
    return 3; // survived the crash: the test fails on this exit code
}
