// The platform file layer: separators, replacing files, modes and times.
#include "platform/file.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace velmor::platform;
using ziptest::readBytes;
using ziptest::TempDir;
using ziptest::writeBytes;
namespace fs = std::filesystem;

namespace {

std::u16string withBackslashes(const fs::path &path)
{
    std::u16string text = path.u16string();
    for (auto &c : text)
        if (c == u'/')
            c = u'\\';
    return text;
}

bool writeNew(const std::u16string &path, const std::string &bytes, std::uint32_t attributes = 0,
              std::uint32_t unixMode = 0)
{
    const FileHandle file = createForWriting(path.c_str(), attributes, unixMode);
    if (file == kInvalidFile)
        return false;
    const bool written = writeFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    closeFile(file);
    return written;
}

TEST(PlatformFile, BackslashAndSlashBothSeparate)
{
    TempDir dir;
    const fs::path sub = dir.path() / "a" / "b";
    EXPECT_TRUE(createDirectory(withBackslashes(dir.path() / "a").c_str()));
    EXPECT_TRUE(createDirectory(withBackslashes(sub).c_str()));
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_TRUE(pathExists(withBackslashes(sub).c_str()));
    EXPECT_FALSE(pathExists(withBackslashes(sub / "none").c_str()));

    ASSERT_TRUE(writeNew(withBackslashes(sub / "f.txt"), "one"));
    EXPECT_EQ(readBytes(sub / "f.txt"), "one");

    const FileHandle file = openForReading(withBackslashes(sub / "f.txt").c_str());
    ASSERT_NE(file, kInvalidFile);
    char buffer[8] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(readFileAt(file, 1, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "ne");
    closeFile(file);
    EXPECT_EQ(openForReading(withBackslashes(sub).c_str()), kInvalidFile) << "a directory";

    ASSERT_TRUE(writeNew(withBackslashes(sub / "g.txt"), "two"));
    EXPECT_TRUE(renameReplacing(withBackslashes(sub / "g.txt").c_str(),
                                withBackslashes(sub / "f.txt").c_str()));
    EXPECT_EQ(readBytes(sub / "f.txt"), "two");
    EXPECT_FALSE(fs::exists(sub / "g.txt"));
    EXPECT_FALSE(deleteFile(withBackslashes(sub).c_str())) << "directories are not files";
    EXPECT_TRUE(deleteFile(withBackslashes(sub / "f.txt").c_str()));
    EXPECT_FALSE(fs::exists(sub / "f.txt"));
    EXPECT_FALSE(deleteFile(withBackslashes(sub / "f.txt").c_str()));
    EXPECT_NE(lastFileError(), 0);
}

TEST(PlatformFile, ReplacesWritableFilesButNotReadOnlyOnes)
{
    TempDir dir;
    const fs::path path = dir.path() / "f.txt";
    ASSERT_TRUE(writeNew(path.u16string(), "a longer first version"));
    ASSERT_TRUE(writeNew(path.u16string(), "second"));
    EXPECT_EQ(readBytes(path), "second") << "replaced and truncated";

    // Made afresh: Wine, unlike Windows, keeps the old attributes when it
    // replaces an existing file.
    ASSERT_TRUE(deleteFile(path.u16string().c_str()));
    ASSERT_TRUE(writeNew(path.u16string(), "read-only", kAttributeReadOnly));
    EXPECT_EQ(createForWriting(path.u16string().c_str(), 0, 0), kInvalidFile);
    EXPECT_EQ(readBytes(path), "read-only") << "left intact";
    // It can still be moved aside. Windows then refuses to delete it while
    // it is read-only; elsewhere it can be deleted.
    EXPECT_TRUE(renameReplacing(path.u16string().c_str(), (dir.path() / "old").u16string().c_str()));
#ifdef _WIN32
    EXPECT_FALSE(deleteFile((dir.path() / "old").u16string().c_str()));
    EXPECT_EQ(lastFileError(), 5) << "ERROR_ACCESS_DENIED";
    fs::permissions(dir.path() / "old", fs::perms::owner_write, fs::perm_options::add);
#endif
    EXPECT_TRUE(deleteFile((dir.path() / "old").u16string().c_str()));
}

#ifndef _WIN32
TEST(PlatformFile, AppliesUnixModesToNewAndReplacedFiles)
{
    TempDir dir;
    const fs::path path = dir.path() / "tool";
    ASSERT_TRUE(writeNew(path.u16string(), "v1", 0, 0640));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
    ASSERT_TRUE(writeNew(path.u16string(), "v2", 0, 04755));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0755));
    ASSERT_TRUE(writeNew(path.u16string(), "v3", kAttributeReadOnly | kAttributeHidden, 0));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0555));
}
#endif

TEST(PlatformFile, SetsModificationAndAccessTimes)
{
    TempDir dir;
    const fs::path path = dir.path() / "timed";
    const std::uint64_t written = (1500000000ULL + 11644473600ULL) * 10000000ULL + 5;
    FileHandle file = createForWriting(path.u16string().c_str(), 0, 0);
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "data", 4));
    EXPECT_TRUE(setFileTimes(file, written, written, written));
    closeFile(file);
    const fs::file_time_type first = fs::last_write_time(path);

    // Zero leaves a time as it is.
    file = createForWriting(path.u16string().c_str(), 0, 0);
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(setFileTimes(file, 0, written, 0));
    closeFile(file);
    const auto moved = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(path) - first);
    EXPECT_GT(moved.count(), 100000000) << "truncating stamped the file with the present time";

    writeBytes(dir.path() / "now", "");
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(dir.path() / "now") - first);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_NEAR(static_cast<double>((now - age).count()), 1500000000.0, 2.0);
}

} // namespace
