// The shell services on Windows: the Program Files folder through
// ExpandEnvironmentStringsW and starting the client through ShellExecuteW.
#include "platform/shell.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

using velmor::platform::programFilesFolder;
using velmor::platform::startProgram;
using ziptest::readBytes;
using ziptest::TempDir;
namespace fs = std::filesystem;

namespace {

fs::path besideThisTest(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / name;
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

TEST(WindowsShell, StartsTheClientInItsFolderWithoutArguments)
{
    TempDir dir;
    // Characters that a command interpreter would act on stay plain.
    const fs::path folder = dir.path() / fs::u8path(u8"Velmor \u4e91\u7535\u8111 & (x86)");
    fs::create_directories(folder);
    const fs::path client = folder / "OrvaneClient.exe";
    fs::copy_file(besideThisTest(L"startmarker_win.exe"), client);

    ASSERT_EQ(startProgram(client.u8string(), folder.u8string()), velmor::platform::StartResult::Started);
    const fs::path marker = folder / "started.txt";
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(marker)) << "the client did not start in its folder";
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i) { // it may still be writing
        text = readBytes(marker);
        if (text.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(text, "arguments=0");
}

TEST(WindowsShell, AMissingClientIsNotStarted)
{
    TempDir dir;
    EXPECT_EQ(startProgram((dir.path() / "OrvaneClient.exe").u8string(), dir.path().u8string()),
              velmor::platform::StartResult::Failed);
}

} // namespace
