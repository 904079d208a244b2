// The platform file layer: separators, renaming and removing, times.
#include "platform/file.h"
#include "platform/folder.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace velmor::platform;
using ziptest::readBytes;
using ziptest::TempDir;
using ziptest::writeBytes;
namespace fs = std::filesystem;

namespace {

// Turns every slash into a backslash, so that the calls below get the same spelling on every
// system. On Unix a backslash is an ordinary character in a name, so they succeed there only if
// the platform layer converts it.
std::u16string withBackslashes(const fs::path &path)
{
    std::u16string text = path.u16string();
    for (auto &c : text)
        if (c == u'/')
            c = u'\\';
    return text;
}


TEST(PlatformFile, BackslashAndSlashBothSeparate)
{
    TempDir dir;
    const fs::path sub = dir.path() / "a" / "b";
    EXPECT_TRUE(createDirectory(withBackslashes(dir.path() / "a").c_str()));
    EXPECT_TRUE(createDirectory(withBackslashes(sub).c_str()));
    // Looked up by the untouched path: had the backslash been kept as part of a name, there would
    // be one oddly named entry and no folder b inside a.
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_TRUE(pathExists(withBackslashes(sub).c_str()));
    EXPECT_FALSE(pathExists(withBackslashes(sub / "none").c_str()));

    writeBytes(sub / "f.txt", "one");

    const FileHandle file = openForReading(withBackslashes(sub / "f.txt").c_str());
    ASSERT_NE(file, kInvalidFile);
    char buffer[8] = {};
    std::uint32_t got = 0;
    // Asks for 8 bytes from position 1 of "one". Only two are left, which is a success with got at
    // 2 and not an error.
    EXPECT_TRUE(readFileAt(file, 1, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "ne");
    closeFile(file);
    EXPECT_EQ(openForReading(withBackslashes(sub).c_str()), kInvalidFile) << "a directory";

    writeBytes(sub / "g.txt", "two");
    // The target exists and holds "one", so the rename has to replace it.
    EXPECT_TRUE(renameReplacing(withBackslashes(sub / "g.txt").c_str(),
                                withBackslashes(sub / "f.txt").c_str()));
    EXPECT_EQ(readBytes(sub / "f.txt"), "two");
    EXPECT_FALSE(fs::exists(sub / "g.txt"));
    EXPECT_FALSE(deleteFile(withBackslashes(sub).c_str())) << "directories are not files";
    EXPECT_TRUE(deleteFile(withBackslashes(sub / "f.txt").c_str()));
    EXPECT_FALSE(fs::exists(sub / "f.txt"));
    EXPECT_FALSE(deleteFile(withBackslashes(sub / "f.txt").c_str()));
    // Read straight after the failed second removal, before another file call can change it.
    EXPECT_NE(lastFileError(), 0);
}

TEST(PlatformFile, SetsModificationAndAccessTimes)
{
    TempDir dir;
    const Folder root = openRootFolder(dir.path().u16string().c_str());
    ASSERT_TRUE(root.isOpen());
    // Unix second 1500000000 as 100-nanosecond ticks since 1601: the second addend is the seconds
    // from 1601 to 1970, the factor the ticks in a second.
    const std::uint64_t written = (1500000000ULL + 11644473600ULL) * 10000000ULL + 5;
    FileHandle file = createNewFileIn(root, u"timed");
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "data", 4));
    EXPECT_TRUE(setFileTimes(file, written, written, written));
    closeFile(file);
    const fs::file_time_type first = fs::last_write_time(dir.path() / "timed");

    // Zero leaves a time as it is: a new file keeps the present time.
    file = createNewFileIn(root, u"untimed");
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "data", 4));
    EXPECT_TRUE(setFileTimes(file, 0, written, 0));
    closeFile(file);
    // The difference of two file times does not depend on where the file clock starts, which C++17
    // leaves open. Had the file taken the time in written, it would be 0.
    const auto moved = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(dir.path() / "untimed") - first);
    EXPECT_GT(moved.count(), 100000000) << "a zero write time set the file's time";

    writeBytes(dir.path() / "now", "");
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(dir.path() / "now") - first);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The age is how far the present lies after the first file's time, so the present minus the
    // age gives that time back in Unix seconds. The tolerance of 2 covers the cut-off fractions
    // and the moment between writing the file and reading the clock.
    EXPECT_NEAR(static_cast<double>((now - age).count()), 1500000000.0, 2.0);
}

} // namespace
