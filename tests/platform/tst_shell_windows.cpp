// The shell services on Windows: the Program Files folder through
// ExpandEnvironmentStringsW, and starting the client: through ShellExecuteW
// when the installer is not elevated, with the desktop shell's token when it
// is, never with the elevated token. Wine runs every program elevated and
// has no shell window: the unelevated start runs in a helper with the
// user's unelevated (linked) token.
#include "platform/shell.h"

#include "testdir.h"
#include "tokenrun_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

using velmor::platform::programFilesFolder;
using velmor::platform::startProgram;
using ziptest::readBytes;
using ziptest::TempDir;
namespace fs = std::filesystem;

namespace {

using velmor::platform::StartResult;
using wintest::besideThisTest;
using wintest::quoted;

// startProgram in a helper process: its StartResult, or -1.
int startInHelper(const fs::path &program, const fs::path &folder, bool unelevated)
{
    return wintest::runAndWait(quoted(besideThisTest(L"platformcall_win.exe").wstring()) + L" start "
                                   + quoted(program.wstring()) + L" " + quoted(folder.wstring()),
                               unelevated);
}

fs::path clientIn(const fs::path &folder)
{
    fs::create_directories(folder);
    const fs::path client = folder / "OrvaneClient.exe";
    fs::copy_file(besideThisTest(L"startmarker_win.exe"), client);
    return client;
}

// What the started client wrote, waited for with a bound.
std::string markerOf(const fs::path &folder)
{
    const fs::path marker = folder / "started.txt";
    for (int i = 0; i < 300 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(marker) ? readBytes(marker) : std::string("(not started)");
}

TEST(WindowsShell, ProgramFilesFollowsTheEnvironment)
{
    wchar_t saved[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", saved, MAX_PATH);
    ASSERT_GT(length, 0u) << "Windows always sets ProgramFiles";
    EXPECT_EQ(programFilesFolder(), fs::path(saved).u8string());

    SetEnvironmentVariableW(L"ProgramFiles", L"D:\\Programme \u4e2d\u6587");
    EXPECT_EQ(programFilesFolder(), u8"D:\\Programme \u4e2d\u6587");
    // Unset, the variable stays as it was written, as the system expands it.
    SetEnvironmentVariableW(L"ProgramFiles", nullptr);
    EXPECT_EQ(programFilesFolder(), "%ProgramFiles%");
    SetEnvironmentVariableW(L"ProgramFiles", saved);
}

TEST(WindowsShell, NotElevatedStartsTheClientInItsFolderWithoutArguments)
{
    TempDir dir;
    // Characters that a command interpreter would act on stay plain.
    const fs::path folder = dir.path() / fs::u8path(u8"Velmor \u4e91\u7535\u8111 & (x86)");
    const fs::path client = clientIn(folder);
    ASSERT_EQ(startInHelper(client, folder, true), int(StartResult::Started));
    EXPECT_EQ(markerOf(folder), "arguments=0 elevated=0");
}

// Elevated: only through the desktop shell's process. Wine has no shell
// window (GetShellWindow is null), so there nothing is started; on Windows
// the client runs unelevated.
TEST(WindowsShell, ElevatedStartsOnlyAsTheDesktopShellsUser)
{
    ASSERT_TRUE(wintest::runningElevated()) << "the suite runs elevated (as Wine runs it)";
    TempDir dir;
    const fs::path folder = dir.path() / "Velmor";
    const fs::path client = clientIn(folder);
    const StartResult result = velmor::platform::startProgram(client.u8string(), folder.u8string());
    if (GetShellWindow() == nullptr) {
        EXPECT_EQ(result, StartResult::NoUserToStartAs);
        EXPECT_FALSE(fs::exists(folder / "started.txt"));
    } else {
        ASSERT_EQ(result, StartResult::Started);
        EXPECT_EQ(markerOf(folder), "arguments=0 elevated=0");
    }
}

TEST(WindowsShell, AMissingClientIsNotStarted)
{
    TempDir dir;
    EXPECT_EQ(startInHelper(dir.path() / "OrvaneClient.exe", dir.path(), true), int(StartResult::Failed));
}

} // namespace
