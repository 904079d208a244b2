// Crashes real processes (crashdump_victim) and checks the dump files they
// leave: name, minidump contents, and that lldb unwinds them to the function
// that crashed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test here runs a program in a fresh temporary directory, waits for it to die, and then
// examines what it left there. A separate process has to do the dying, so RunProgram hands back
// the raw wait status and the captured output, which holds the crashing thread's id. DumpFilesIn
// picks out dumps by name, and Minidump reads their fields by offset. The parameterized test
// compares those fields with the captured id and with what readelf and lldb report; the tests
// after it cover a tracer, unwritable directories and names already taken.
const std::string kVictim = VELMOR_CRASHDUMP_VICTIM;

// ---- processes and files ---------------------------------------------------

class TempDir
{
public:
    // If mkdtemp fails, the path stays empty.
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmor-crash-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
        // pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            m_path = buffer.data();
    }
    ~TempDir()
    {
        if (m_path.empty())
            return;
        ::chmod(m_path.c_str(), 0700);
        std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// status is the raw value from waitpid, to be read with the W* macros. If no pipe could be made it
// stays -1, which WIFSIGNALED does not count as death by a signal.
struct RunResult {
    int status = -1;
    std::string output;
    // A normal exit never matches, so the victim's "survived" exit code 3 gives false here.
    bool killedBy(int signalNumber) const
    {
        return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
    }
};

// Runs argv in directory cwd with core files off; childSetup runs in the
// child just before exec. Standard output is captured.
RunResult RunProgram(const std::vector<std::string> &argv, const std::string &cwd,
              const std::function<bool()> &childSetup = {})
{
    RunResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Both the soft and the hard limit are zero and survive exec, so the crash leaves no core
        // file in the directory under test.
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The directory is entered first, so childSetup can remove it or drop privileges
        // afterwards. A relative program path would also be looked up from cwd. _exit skips the
        // parent's exit handlers and its copied output buffers; 120 means setup failed, 121 that
        // exec did.
        if (::chdir(cwd.c_str()) != 0 || (childSetup && !childSetup()))
            ::_exit(120);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(121);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    // End of file comes only once all write ends are closed, which is why the parent closed its
    // own copy above. Reading before waiting keeps a talkative child from blocking on a full pipe.
    while ((got = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            result.output.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// The command's exit code is dropped: a missing tool shows up as empty output, and the caller's
// comparison then fails.
std::string Shell(const std::string &command)
{
    std::string output;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// A directory that cannot be opened gives an empty list, as happens once the child has removed its
// own working directory.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

std::vector<std::string> DumpFilesIn(const std::string &dir)
{
    // regex_match must cover the whole name, so DumpFile-20250415-120000.dmp counts but the same
    // name with a suffix does not.
    static const std::regex pattern(R"(DumpFile-\d{8}-\d{6}\.dmp)");
    std::vector<std::string> dumps;
    for (const std::string &name : FilesIn(dir))
        if (std::regex_match(name, pattern))
            dumps.push_back(name);
    return dumps;
}

// The name a dump written at UTC second t must have, from the C library's
// own local-time conversion.
std::string ExpectedName(time_t t)
{
    struct tm local = {};
    ::localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof(name), "DumpFile-%Y%m%d-%H%M%S.dmp", &local);
    return name;
}

// The nanoseconds are dropped, since dump names resolve to whole seconds: 12:00:00.9 counts as
// 12:00:00.
time_t PreciseNow()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the victim starts.
void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// stol stops at the line end, so "tid=1234\n" gives 1234. Without the marker the result is -1, and
// callers take a positive id as proof that the victim reached its crash.
long CrashingThreadId(const RunResult &run)
{
    const size_t at = run.output.find("tid=");
    return at == std::string::npos ? -1 : std::stol(run.output.substr(at + 4));
}

// ---- reading a minidump --------------------------------------------------------

class Minidump
{
public:
    explicit Minidump(const std::string &bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    // The fixed header takes 32 bytes. Only the low half of the version word is compared, because
    // the high half is left to the writer.
    bool valid() const
    {
        if (m_bytes.size() < 32)
            return false;
        return u32(0) == 0x504d444d && (u32(4) & 0xffff) == 0xa793;
    }

    // Offset and size of the stream of this type, or {0, 0}.
    std::pair<uint32_t, uint32_t> stream(uint32_t type) const
    {
        // The header holds the stream count at 8 and the directory's offset at 12. Each directory
        // entry is 12 bytes: type, size, offset. With the directory at 32, entry 2 starts at 56.
        // The pair is returned the other way round, offset first.
        const uint32_t count = u32(8), directory = u32(12);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t entry = directory + i * 12;
            if (u32(entry) == type)
                return {u32(entry + 8), u32(entry + 4)};
        }
        // Offset 0 is the file header, so a caller that reads on without checking the size gets
        // header fields: a missing thread list would show the signature as its thread count.
        return {0, 0};
    }

    uint32_t u32(size_t offset) const { return read<uint32_t>(offset); }
    uint64_t u64(size_t offset) const { return read<uint64_t>(offset); }
    std::string bytes(size_t offset, size_t size) const
    {
        // The range is returned whole or not at all; one that runs past the end gives an empty
        // string.
        if (offset + size > m_bytes.size())
            return std::string();
        return std::string(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    // A minidump string (byte length, then UTF-16), narrowed to ASCII.
    std::string string(size_t offset) const
    {
        const uint32_t length = u32(offset);
        std::string text;
        // The length counts bytes, not characters: "ab" has length 4, with its letters at offset +
        // 4 and offset + 6. The second condition stops a wrong length at the end of the dump.
        for (uint32_t i = 0; i + 1 < length && offset + 4 + i + 1 < m_bytes.size(); i += 2)
            text.push_back(static_cast<char>(m_bytes[offset + 4 + i]));
        return text;
    }

private:
    // A read past the end gives 0, so a bad offset fails an expectation instead of touching
    // foreign memory. memcpy allows unaligned offsets and keeps the host's byte order, which on
    // x86-64 is the format's little-endian one.
    template <typename T>
    T read(size_t offset) const
    {
        T value = 0;
        if (offset + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
        return value;
    }
    std::vector<unsigned char> m_bytes;
};

constexpr uint32_t kThreadList = 3, kModuleList = 4, kMemoryList = 5, kException = 6, kSystemInfo = 7, kMiscInfo = 15,
                   kLinuxMaps = 0x47670009;
// Where the stack pointer lies within the 1232-byte AMD64 context record.
constexpr size_t kContextRspOffset = 152;

// Gives an empty string when readelf finds no build id. The module check cannot pass on that,
// because it first requires the dump's id to be non-empty.
std::string BuildIdOf(const std::string &path)
{
    const std::string notes = Shell("readelf -n '" + path + "'");
    std::smatch match;
    static const std::regex buildId(R"(Build ID: ([0-9a-f]+))");
    return std::regex_search(notes, match, buildId) ? match[1].str() : std::string();
}

// Writes the high half of each byte first, in lower case as readelf prints it: 0x0f becomes "0f".
// The unsigned loop variable keeps the index of bytes from 0x80 up from going negative.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The victim is loaded beside the dump to supply the symbols, and the user's own lldb settings are
// kept out so that they cannot change the output.
std::string LldbBacktrace(const std::string &dump)
{
    return Shell("lldb --no-lldbinit --batch -o \"target create --core '" + dump + "' '" + kVictim +
                 "'\" -o bt 2>/dev/null");
}

// ---- crashes that leave a dump -------------------------------------------------

struct CrashCase {
    // Passed to the victim as its argument, and the source of the test's name.
    const char *mode;
    int signalNumber;
    const char *function;     // must be in lldb's backtrace
    uint64_t faultAddress;    // expected in the exception record, if nonzero
    bool onSecondThread;
};

// GoogleTest finds this by argument lookup and prints the mode instead of the struct's raw bytes.
void PrintTo(const CrashCase &c, std::ostream *out) { *out << c.mode; }

class CrashLeavesDump : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P(CrashLeavesDump, DumpNamesTheCrashAndLldbUnwindsIt)
{
    const CrashCase &c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    // The precise clock, as the handler reads it: time() may lag a tick.
    const time_t before = PreciseNow();
    const RunResult run = RunProgram({kVictim, c.mode}, dir.path());
    const time_t after = PreciseNow();

    // The process still dies of its own signal.
    EXPECT_TRUE(run.killedBy(c.signalNumber)) << "status " << run.status;
    const long tid = CrashingThreadId(run);
    ASSERT_GT(tid, 0) << run.output;

    // One file, named from the local time of the crash, private to its owner.
    const std::vector<std::string> dumps = DumpFilesIn(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    bool nameMatchesTime = false;
    // The crash fell somewhere between the two clock readings, so each second in that span is
    // accepted. If the run crossed from 12:00:00 to 12:00:01, either name is right.
    for (time_t t = before; t <= after; ++t)
        nameMatchesTime = nameMatchesTime || dumps[0] == ExpectedName(t);
    EXPECT_TRUE(nameMatchesTime) << dumps[0];
    const std::string dumpPath = dir.path() + "/" + dumps[0];
    struct stat info = {};
    ASSERT_EQ(::stat(dumpPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const Minidump dump(ReadFile(dumpPath));
    ASSERT_TRUE(dump.valid());

    // System information: AMD64 on Linux.
    const auto system = dump.stream(kSystemInfo);
    ASSERT_GE(system.second, 56u);
    EXPECT_EQ(dump.u32(system.first) & 0xffff, 9u);
    EXPECT_EQ(dump.u32(system.first + 20), 0x8201u);

    // The exception: signal number, the faulting thread, the fault address.
    const auto exception = dump.stream(kException);
    // Four bytes of thread id, four of padding, a 152-byte exception record and an 8-byte context
    // location make 168. The record thus starts at 8 with its code, and its address field lies 16
    // bytes further, at 24.
    ASSERT_EQ(exception.second, 168u);
    EXPECT_EQ(dump.u32(exception.first), static_cast<uint32_t>(tid));
    EXPECT_EQ(dump.u32(exception.first + 8), static_cast<uint32_t>(c.signalNumber));
    if (c.faultAddress) {
        EXPECT_EQ(dump.u64(exception.first + 24), c.faultAddress);
    }
    // The process id (misc info) tells the main thread from the others.
    const uint32_t pid = dump.u32(dump.stream(kMiscInfo).first + 8);
    EXPECT_GT(pid, 0u);
    if (c.onSecondThread) {
        EXPECT_NE(static_cast<uint32_t>(tid), pid) << "crash expected on a thread other than the main one";
    } else {
        EXPECT_EQ(static_cast<uint32_t>(tid), pid);
    }

    // The thread list holds that thread with its context and stack memory,
    // and the stack memory is also in the memory list.
    const auto threads = dump.stream(kThreadList);
    // Only the crashing thread is recorded, even when the main thread is waiting in join.
    ASSERT_EQ(dump.u32(threads.first), 1u);
    const size_t thread = threads.first + 4;
    EXPECT_EQ(dump.u32(thread), static_cast<uint32_t>(tid));
    const uint64_t stackStart = dump.u64(thread + 24);
    const uint32_t stackSize = dump.u32(thread + 32);
    const uint32_t stackRva = dump.u32(thread + 36);
    const uint32_t contextSize = dump.u32(thread + 40);
    const uint32_t contextRva = dump.u32(thread + 44);
    ASSERT_EQ(contextSize, 1232u);
    const uint64_t rsp = dump.u64(contextRva + kContextRspOffset);
    EXPECT_GT(stackSize, 0u);
    // Only the upper end is compared: after a stack overflow, rsp itself can lie below the mapped
    // stack.
    EXPECT_GT(stackStart + stackSize, rsp);
    const auto memory = dump.stream(kMemoryList);
    bool stackListed = false;
    for (uint32_t i = 0; i < dump.u32(memory.first); ++i) {
        // Descriptors follow the 4-byte count and take 16 bytes each: address, size, file offset.
        // Equal offsets show that both lists refer to the same bytes in the file.
        const size_t descriptor = memory.first + 4 + i * 16;
        stackListed = stackListed || (dump.u64(descriptor) == stackStart && dump.u32(descriptor + 12) == stackRva);
    }
    EXPECT_TRUE(stackListed);

    // The module list names the executable first, with its build id.
    const auto modules = dump.stream(kModuleList);
    ASSERT_GE(dump.u32(modules.first), 2u); // the program and at least the C library
    const size_t firstModule = modules.first + 4;
    char resolved[PATH_MAX];
    // The dump carries the resolved path, so a symbolic link in the build path would break a plain
    // comparison with kVictim.
    ASSERT_TRUE(::realpath(kVictim.c_str(), resolved));
    EXPECT_EQ(dump.string(dump.u32(firstModule + 20)), resolved);
    const uint32_t cvSize = dump.u32(firstModule + 76);
    const uint32_t cvRva = dump.u32(firstModule + 80);
    // The record is a 4-byte signature followed by the build id, so a 20-byte id gives a size of
    // 24.
    ASSERT_GT(cvSize, 4u);
    EXPECT_EQ(dump.u32(cvRva), 0x4270454cu);
    EXPECT_EQ(Hex(dump.bytes(cvRva + 4, cvSize - 4)), BuildIdOf(kVictim));

    // The maps stream is the text of /proc/<pid>/maps.
    const auto maps = dump.stream(kLinuxMaps);
    // The leading space and the line end pin the whole path, so a longer path that merely contains
    // it does not match.
    EXPECT_NE(dump.bytes(maps.first, maps.second).find(std::string(" ") + resolved + "\n"), std::string::npos);

    // And a debugger makes sense of it all.
    const std::string backtrace = LldbBacktrace(dumpPath);
    // lldb prints a frame as module`function. Finding the name shows that both the unwinding and
    // the symbol lookup worked.
    EXPECT_NE(backtrace.find(std::string("crashdump_victim`") + c.function), std::string::npos) << backtrace;
    EXPECT_NE(backtrace.find(std::string("stop reason = signal SIG") + sigabbrev_np(c.signalNumber)),
              std::string::npos)
        << backtrace;
}

// The address 0x10 is the offset of value in the victim's Record: four ints of 4 bytes come before
// it, counted from null. Cases with 0 skip the address check.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashLeavesDump,
    ::testing::Values(CrashCase{"null-write", SIGSEGV, "WriteThroughNullPointer", 0x10, false},
                      CrashCase{"abort", SIGABRT, "AbortOnPurpose", 0, false},
                      CrashCase{"thread", SIGSEGV, "CrashOnWorkerThread", 0x10, true},
                      CrashCase{"overflow", SIGSEGV, "OverflowTheStack", 0, false},
                      CrashCase{"thread-overflow", SIGSEGV, "OverflowTheStack", 0, true},
                      CrashCase{"divide", SIGFPE, "DivideByZero", 0, false},
                      CrashCase{"illegal", SIGILL, "ExecuteIllegalInstruction", 0, false},
                      CrashCase{"bus", SIGBUS, "TouchTruncatedMapping", 0, false}),
    [](const ::testing::TestParamInfo<CrashCase> &info) {
        std::string name = info.param.mode;
        // Test names may not contain hyphens, so "thread-overflow" becomes "threadoverflow".
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// ---- crashes that must not leave a dump ------------------------------------------

TEST(CrashDump, UnderATracerNothingIsWrittenAndTheSignalGoesThrough)
{
    TempDir dir;
    // strace's own report goes to /dev/null, leaving the victim's "tid=" line in the captured
    // output.
    const RunResult run = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", kVictim, "null-write"}, dir.path());
    ASSERT_GT(CrashingThreadId(run), 0) << "the program did not run under strace";
    // strace ends itself with the signal that killed the program it traced.
    EXPECT_TRUE(run.killedBy(SIGSEGV)) << "status " << run.status;
    EXPECT_TRUE(DumpFilesIn(dir.path()).empty());
}

TEST(CrashDump, UnwritableDirectoryWritesNothingAndTheProcessStillDies)
{
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> prepareParent; // before the run
        // Runs after the fork, so giving up root or removing the working directory affects the
        // child alone. The group is changed before the user, because setgid would be refused once
        // root is gone.
        std::function<bool(const std::string &)> inChild;       // in the child, cwd set
    };
    const std::vector<Case> cases = {
        {"directory removed after entering it", [](const std::string &) { return true; },
         [](const std::string &dir) { return ::rmdir(dir.c_str()) == 0; }},
        {"directory without write permission",
         [](const std::string &dir) { return ::chmod(dir.c_str(), 0555) == 0; },
         [](const std::string &) {
             // Root writes anywhere; run as nobody to make the mode count.
             return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir parent;
        // A subdirectory is used so that the parent survives the case that removes it, and can be
        // checked for a stray dump as well.
        const std::string dir = parent.path() + "/cwd";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(c.prepareParent(dir));
        const RunResult run = RunProgram({kVictim, "null-write"}, dir, [&c, &dir] { return c.inChild(dir); });
        EXPECT_GT(CrashingThreadId(run), 0) << "the program did not start";
        EXPECT_TRUE(run.killedBy(SIGSEGV)) << "status " << run.status;
        EXPECT_TRUE(DumpFilesIn(dir).empty());
        EXPECT_TRUE(DumpFilesIn(parent.path()).empty());
    }
}

// ---- names already taken ----------------------------------------------------------

// Occupies every dump name of the next seconds with make(path).
void OccupyNamesAround(time_t now, const std::string &dir, const std::function<void(const std::string &)> &make)
{
    // Covers twelve seconds, so the name is still taken if the victim starts a little late.
    for (time_t t = now - 1; t <= now + 10; ++t)
        make(dir + "/" + ExpectedName(t));
}

TEST(CrashDump, ReplacesAnEarlierFileOfTheSameName)
{
    TempDir dir;
    const std::string junk(1u << 20, 'J');
    OccupyNamesAround(::time(nullptr), dir.path(), [&junk](const std::string &path) { WriteFile(path, junk); });

    const RunResult run = RunProgram({kVictim, "null-write"}, dir.path());
    EXPECT_TRUE(run.killedBy(SIGSEGV));

    int replaced = 0;
    for (const std::string &name : DumpFilesIn(dir.path())) {
        const std::string content = ReadFile(dir.path() + "/" + name);
        // Still the planted content, so the crash did not use this name.
        if (content == junk)
            continue;
        ++replaced;
        EXPECT_TRUE(Minidump(content).valid()) << name;
        // A dump longer than the junk would cover it completely, and the next check would pass
        // even if the old file had not been cut short.
        ASSERT_LT(content.size(), junk.size()) << "the old file must be longer to show leftovers";
        EXPECT_EQ(content.find("JJJJJJJJJJJJJJJJ"), std::string::npos) << name << " kept part of the old file";
    }
    EXPECT_EQ(replaced, 1);
}

TEST(CrashDump, DoesNotWriteThroughASymbolicLink)
{
    TempDir dir;
    // The link target lies outside the working directory, so only a write through the link could
    // reach it.
    TempDir elsewhere;
    const std::string target = elsewhere.path() + "/precious";
    WriteFile(target, "precious");
    OccupyNamesAround(::time(nullptr), dir.path(),
                      [&target](const std::string &path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); });

    const RunResult run = RunProgram({kVictim, "null-write"}, dir.path());
    EXPECT_TRUE(run.killedBy(SIGSEGV));
    // Only the target is checked; whether the link was replaced or no dump was written is left
    // open.
    EXPECT_EQ(ReadFile(target), "precious");
}

} // namespace
