// What only Windows does to extraction: files held open without sharing,
// running programs that cannot be overwritten but can be moved aside, and
// names that reach devices or alternate data streams.
#include "platform/file.h"
#include "platform/utf.h"
#include "unzip.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace ziptest;
namespace fs = std::filesystem;
namespace platform = velmor::platform;

namespace {

fs::path besideThisTest(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / name;
}

class WindowsExtract : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(out()); }
    void TearDown() override
    {
        if (m_zip != nullptr)
            UnzipClose(m_zip);
    }

    void open(const std::vector<TestEntry> &entries)
    {
        writeBytes(m_dir / "archive.zip", buildArchive(entries).bytes);
        m_zip = UnzipOpen(u16(m_dir / "archive.zip").c_str(), nullptr);
        ASSERT_NE(m_zip, nullptr);
        ASSERT_EQ(UnzipSetBaseDir(m_zip, u16(out()).c_str()), UZR_OK);
    }

    UnzipResult extractTo(int index, const std::u16string &target)
    {
        UnzipEntry entry;
        const UnzipResult result = UnzipGetItem(m_zip, index, &entry);
        return result != UZR_OK ? result : UnzipItem(m_zip, index, target.c_str());
    }

    fs::path out() const { return m_dir / "out"; }

    TempDir m_dir;
    UnzipHandle m_zip = nullptr;
};

TEST_F(WindowsExtract, ATargetHeldOpenWithoutSharingIsRefusedAndKept)
{
    const fs::path target = out() / "settings.ini";
    writeBytes(target, "old settings");
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    open({file("settings.ini", "new settings")});
    EXPECT_EQ(extractTo(0, u"settings.ini"), UZR_OPEN_FAILED);
    CloseHandle(held);
    EXPECT_EQ(readBytes(target), "old settings");

    // Once it is closed the same entry goes in.
    EXPECT_EQ(extractTo(0, u"settings.ini"), UZR_OK);
    EXPECT_EQ(readBytes(target), "new settings");
}

// The client is running from the install folder while the package updates
// it: the extraction step's way round is to move the file aside to
// "<name>_old" and extract again.
TEST_F(WindowsExtract, ARunningProgramIsMovedAsideAndReplaced)
{
    const fs::path client = out() / "OrvaneClient.exe";
    const fs::path backup = out() / "OrvaneClient.exe_old";
    fs::copy_file(besideThisTest(L"sleeper_win.exe"), client);
    const std::string oldProgram = readBytes(client);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION running = {};
    std::wstring commandLine = L"\"" + client.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(client.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               out().c_str(), &startup, &running))
        << GetLastError();

    open({file("OrvaneClient.exe", "the new client")});

    // A running program cannot be overwritten...
    EXPECT_EQ(extractTo(0, u"OrvaneClient.exe"), UZR_OPEN_FAILED);
    EXPECT_EQ(readBytes(client), oldProgram);
    // ...nor deleted...
    EXPECT_FALSE(platform::deleteFile(u16(client).c_str()));
    // ...but it can be renamed, and then the new file takes its place.
    EXPECT_FALSE(platform::pathExists(u16(backup).c_str()));
    ASSERT_TRUE(platform::renameReplacing(u16(client).c_str(), u16(backup).c_str()))
        << platform::lastFileError();
    EXPECT_EQ(extractTo(0, u"OrvaneClient.exe"), UZR_OK);
    EXPECT_EQ(readBytes(client), "the new client");
    EXPECT_EQ(readBytes(backup), oldProgram);
    EXPECT_EQ(WaitForSingleObject(running.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the old program keeps running from its new name";

    // A backup still in use can neither be deleted nor replaced: the next
    // update leaves the entry as it is.
    EXPECT_FALSE(platform::deleteFile(u16(backup).c_str()));
    EXPECT_FALSE(platform::renameReplacing(u16(client).c_str(), u16(backup).c_str()));
    EXPECT_EQ(readBytes(client), "the new client");

    TerminateProcess(running.hProcess, 0);
    WaitForSingleObject(running.hProcess, 10000);
    CloseHandle(running.hThread);
    CloseHandle(running.hProcess);
    // Once the old program has ended its backup goes away.
    EXPECT_TRUE(platform::deleteFile(u16(backup).c_str())) << platform::lastFileError();
}

TEST_F(WindowsExtract, NamesOfDevicesAndStreamsAreRefused)
{
    open({file("payload.txt", "payload")});
    const char16_t *const refused[] = {
        u"CON", u"nul", u"NUL.txt", u"sub\\aux.log", u"COM1", u"lpt9.bin", u"CONOUT$",
        u"con .txt", u"payload.txt:hidden", u"payload.txt::$DATA", u"sub/Com3/inner.txt",
    };
    for (const char16_t *target : refused) {
        EXPECT_EQ(extractTo(0, target), UZR_OPEN_FAILED) << platform::utf16ToUtf8(target);
    }
    // Nothing was written anywhere below the base, not even the named file
    // whose stream was asked for.
    for (const auto &item : fs::recursive_directory_iterator(out()))
        EXPECT_TRUE(item.is_directory()) << item.path().u8string();

    // Ordinary names that merely look alike are files like any other.
    for (const char16_t *target : {u"console.txt", u"icon.png", u"com10.txt", u"sub\\nullable.dll"}) {
        EXPECT_EQ(extractTo(0, target), UZR_OK) << platform::utf16ToUtf8(target);
        EXPECT_EQ(readBytes(out() / platform::utf16ToUtf8(target)), "payload");
    }
}

} // namespace
