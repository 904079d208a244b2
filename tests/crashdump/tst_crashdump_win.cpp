// Crashes a real Windows process (crashdump_victim_win) and checks the dump
// the crash filter leaves in its working directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The program to crash, built beside this test.
std::wstring VictimPath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // Keeps everything up to and including the last separator. Without one, npos + 1 wraps to 0
    // and leaves the bare program name.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"crashdump_victim_win.exe";
}

const std::wstring kVictim = VictimPath();

class TempDir
{
public:
    TempDir()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // Stops at the first directory it creates. Adding the attempt number changes the name even
        // if the tick count has not moved, and the process id keeps parallel runs apart. After 100
        // failures the path stays empty.
        for (unsigned attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            std::wstring candidate = std::wstring(base) + L"velmor-crash-" +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(GetTickCount() + attempt);
            if (CreateDirectoryW(candidate.c_str(), nullptr))
                m_path = candidate;
        }
    }
    ~TempDir()
    {
        // RemoveDirectoryW removes only empty directories, so the files have to go first.
        for (const std::wstring &name : files())
            DeleteFileW((m_path + L"\\" + name).c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    const std::wstring &path() const { return m_path; }

    // Lists all names, not just dumps, so the tests also notice any other file the victim leaves
    // behind.
    std::vector<std::wstring> files() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already filled in the first entry, so it is handled before the next
        // one is asked for.
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

private:
    std::wstring m_path;
};

std::wstring NameFor(const SYSTEMTIME &t)
{
    wchar_t name[64];
    swprintf(name, 64, L"DumpFile-%04u%02u%02u-%02u%02u%02u.dmp", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    return name;
}

// Every dump name a crash between the two local times may have produced.
std::vector<std::wstring> NamesBetween(const SYSTEMTIME &first, const SYSTEMTIME &last)
{
    FILETIME from, to;
    SystemTimeToFileTime(&first, &from);
    SystemTimeToFileTime(&last, &to);
    ULARGE_INTEGER at, end;
    at.LowPart = from.dwLowDateTime;
    at.HighPart = from.dwHighDateTime;
    end.LowPart = to.dwLowDateTime;
    end.HighPart = to.dwHighDateTime;
    // FILETIME counts units of 100 ns, 10,000,000 to the second. Without rounding down, a span
    // from 12:00:00.9 to 12:00:01.1 would step from 0.9 straight to 1.9 and miss the name for
    // 12:00:01.
    at.QuadPart -= at.QuadPart % 10000000; // whole seconds
    std::vector<std::wstring> names;
    for (; at.QuadPart <= end.QuadPart; at.QuadPart += 10000000) {
        FILETIME ft = {at.LowPart, at.HighPart};
        SYSTEMTIME st;
        // No time zone is applied in either direction, so local time that went in comes out as
        // local time.
        FileTimeToSystemTime(&ft, &st);
        names.push_back(NameFor(st));
    }
    return names;
}

std::string ReadFile(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null hProcess means the start failed. Otherwise the caller owns both handles; WaitForExit and
// RunUnderDebugger close them.
PROCESS_INFORMATION StartVictim(const std::wstring &cwd, DWORD flags, const wchar_t *argument = nullptr)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The quotes keep a path with spaces together as the first argument.
    std::wstring commandLine = L"\"" + kVictim + L"\"";
    if (argument)
        commandLine += std::wstring(L" ") + argument;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(kVictim.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr,
                        cwd.c_str(), &startup, &process))
        process.hProcess = nullptr;
    return process;
}

DWORD WaitForExit(const PROCESS_INFORMATION &process)
{
    DWORD exitCode = 0;
    // A victim that hangs for a minute is ended with a code no test expects, so the test fails
    // instead of blocking.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xdead);
    // TerminateProcess returns before the process is gone, and the exit code is final only
    // afterwards. After a normal exit this wait returns at once.
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

struct DebuggedRun {
    bool sawUnhandledFault = false; // the access violation came back unhandled
    // Stays 0 unless the exit event arrives; the victim's filter results start at 10, so the two
    // cannot be confused.
    DWORD exitCode = 0;
};

// Runs the program under this process as its debugger: every first-chance
// exception is passed on; an unhandled (second-chance) access violation is
// noted and ends the program.
DebuggedRun RunUnderDebugger(const std::wstring &cwd, const wchar_t *argument)
{
    DebuggedRun run;
    const PROCESS_INFORMATION process = StartVictim(cwd, DEBUG_ONLY_THIS_PROCESS, argument);
    if (!process.hProcess)
        return run;
    bool running = true;
    const DWORD deadline = GetTickCount() + 60000;
    while (running && GetTickCount() < deadline) {
        DEBUG_EVENT event;
        // Waiting at most one second at a time lets the loop look at the deadline even when no
        // events come.
        if (!WaitForDebugEvent(&event, 1000))
            continue;
        DWORD verdict = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_DEBUG_INFO &info = event.u.Exception;
            // Leaves the verdict at DBG_CONTINUE, so the breakpoint counts as handled and the
            // program starts.
            if (info.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT)
                break; // the loader's initial breakpoint
            // A first chance comes before the program's own handlers have run; a second chance
            // means that none of them took the exception.
            if (!info.dwFirstChance && info.ExceptionRecord.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
                run.sawUnhandledFault = true;
                // The loop goes on after this, because the exit event still has to be received and
                // continued.
                TerminateProcess(process.hProcess, 1);
            }
            // Lets the search for a handler go on. DBG_CONTINUE would dismiss the exception and
            // run the faulting instruction again.
            verdict = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger receives its own handle to the image file with this event, as with each
            // loaded DLL, and has to close it.
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            running = false;
            break;
        default:
            break;
        }
        // The program's threads stay suspended until the event is continued, so every event that
        // was received must pass through here.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, verdict);
    }
    // The deadline passed without an exit event.
    if (running)
        TerminateProcess(process.hProcess, 2);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

void ExpectOneMinidump(const TempDir &dir, const SYSTEMTIME &before, const SYSTEMTIME &after)
{
    const std::vector<std::wstring> files = dir.files();
    // Later lines use files[0], so any other count ends the check here.
    ASSERT_EQ(files.size(), 1u);
    bool nameMatchesTime = false;
    for (const std::wstring &name : NamesBetween(before, after))
        nameMatchesTime = nameMatchesTime || files[0] == name;
    EXPECT_TRUE(nameMatchesTime);
    const std::string dump = ReadFile(dir.path() + L"\\" + files[0]);
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
}

TEST(CrashDumpFilter, ACrashLeavesAMinidumpNamedByLocalTime)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    SYSTEMTIME before, after;
    // The two clock readings must enclose the whole run, since the name may come from any second
    // in between.
    GetLocalTime(&before);
    const PROCESS_INFORMATION process = StartVictim(dir.path(), 0);
    ASSERT_NE(process.hProcess, nullptr) << GetLastError();
    const DWORD exitCode = WaitForExit(process);
    GetLocalTime(&after);

    // The filter ends the process quietly with the exception's code.
    EXPECT_EQ(exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    ExpectOneMinidump(dir, before, after);
}

TEST(CrashDumpFilter, WithoutExceptionInformationItStillWritesADump)
{
    TempDir dir;
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    const PROCESS_INFORMATION process = StartVictim(dir.path(), 0, L"call-filter");
    ASSERT_NE(process.hProcess, nullptr) << GetLastError();
    // EXCEPTION_EXECUTE_HANDLER is 1, so the victim exits with 11. The added 10 keeps the filter's
    // verdict apart from the "survived" code 3.
    EXPECT_EQ(WaitForExit(process), 10u + EXCEPTION_EXECUTE_HANDLER);
    GetLocalTime(&after);
    ExpectOneMinidump(dir, before, after);
}

TEST(CrashDumpFilter, UnderADebuggerNothingIsWrittenAndTheDebuggerGetsTheException)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    // A fault: Windows hands the unhandled exception to the debugger.
    EXPECT_TRUE(RunUnderDebugger(dir.path(), nullptr).sawUnhandledFault);
    // Checked before the second run, so that a file found later can only come from the direct
    // call.
    EXPECT_TRUE(dir.files().empty());

    // The filter itself steps aside when a debugger is attached.
    const DebuggedRun direct = RunUnderDebugger(dir.path(), L"call-filter");
    // EXCEPTION_CONTINUE_SEARCH is 0, so 10 is expected here, against 11 when the filter writes
    // its dump.
    EXPECT_EQ(direct.exitCode, 10u + EXCEPTION_CONTINUE_SEARCH);
    EXPECT_TRUE(dir.files().empty());
}

} // namespace
