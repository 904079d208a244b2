// The package file's platform operations: created exclusively whatever
// stood under its name, kept to this process while open, removed through
// its handle; and the free space of a volume.
#include "platform/diskspace.h"
#include "platform/exclusivefile.h"

#include "testdir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace velmor::platform;
using ziptest::readBytes;
using ziptest::TempDir;
using ziptest::writeBytes;
namespace fs = std::filesystem;

namespace {

std::string readAt(FileHandle file, std::uint64_t position, std::uint32_t count)
{
    std::string bytes(count, '\0');
    std::uint32_t got = 0;
    if (!readFileAt(file, position, &bytes[0], count, &got))
        return "<read failed>";
    bytes.resize(got);
    return bytes;
}

#ifdef _WIN32
// Whether another opener can open the file for writing, or for reading:
// what the share mode lets through.
bool othersCanOpen(const fs::path &path, DWORD access)
{
    const HANDLE other = CreateFileW(path.wstring().c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(other);
    return true;
}
#endif

TEST(ExclusiveFile, ReplacesWhatStoodUnderTheNameAndReadsBackThroughItsHandle)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    writeBytes(path, "an older, longer package");
    fs::permissions(path, fs::perms::owner_read); // read-only

    const FileHandle file = createExclusive(path.u16string().c_str());
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "PK new", 6));
    std::uint64_t size = 0;
    EXPECT_TRUE(fileSize(file, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(readAt(file, 3, 10), "new");
#ifdef _WIN32
    EXPECT_FALSE(othersCanOpen(path, GENERIC_WRITE));
    EXPECT_TRUE(othersCanOpen(path, GENERIC_READ));
#else
    // Only its owner, the installer's own (elevated) user, may open it.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
    closeFile(file);
    EXPECT_EQ(readBytes(path), "PK new");
}

TEST(ExclusiveFile, AFolderUnderTheNameFails)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    fs::create_directory(path);
    writeBytes(path / "inside", "kept");
    EXPECT_EQ(createExclusive(path.u16string().c_str()), kInvalidFile);
    EXPECT_NE(lastFileError(), 0);
    EXPECT_EQ(readBytes(path / "inside"), "kept");
    EXPECT_EQ(createExclusive((dir.path() / "missing" / "client.zip").u16string().c_str()), kInvalidFile);
}

#ifndef _WIN32
// A link under the name is removed itself, never followed: its target
// stays as it was, and a link to nothing creates nothing.
TEST(ExclusiveFile, ALinkUnderTheNameIsRemovedNotFollowed)
{
    TempDir dir;
    TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "victim";
    writeBytes(victim, "precious");
    const fs::path path = dir.path() / "client.zip";
    const fs::path dangling = dir.path() / "other.zip";
    fs::create_symlink(victim, path);
    fs::create_symlink(elsewhere.path() / "created", dangling);
    for (const fs::path &name : {path, dangling}) {
        const FileHandle file = createExclusive(name.u16string().c_str());
        ASSERT_NE(file, kInvalidFile) << name;
        EXPECT_TRUE(writeFile(file, "package", 7));
        closeFile(file);
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ(readBytes(name), "package");
    }
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "created"));
}

// Renamed away and another file put under its name: the name is left
// alone, and the renamed file is the caller's to find.
TEST(ExclusiveFile, DeletingLeavesAnotherFileUnderTheNameAlone)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    FileHandle file = createExclusive(path.u16string().c_str());
    ASSERT_NE(file, kInvalidFile);
    fs::rename(path, dir.path() / "moved.zip");
    writeBytes(path, "somebody else's");
    EXPECT_FALSE(deleteExclusive(file, path.u16string().c_str()));
    closeFile(file);
    EXPECT_EQ(readBytes(path), "somebody else's");
    EXPECT_TRUE(fs::exists(dir.path() / "moved.zip"));
}
#else
// Nobody can rename or delete the file while the handle is open.
TEST(ExclusiveFile, CannotBeRenamedWhileOpen)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    const FileHandle file = createExclusive(path.u16string().c_str());
    ASSERT_NE(file, kInvalidFile);
    EXPECT_FALSE(MoveFileExW(path.wstring().c_str(), (dir.path() / "moved.zip").wstring().c_str(), 0));
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    closeFile(file);
}
#endif

TEST(ExclusiveFile, DeletedThroughItsHandle)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    const FileHandle file = createExclusive(path.u16string().c_str());
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "PK", 2));
    EXPECT_TRUE(deleteExclusive(file, path.u16string().c_str()));
    closeFile(file);
    EXPECT_FALSE(fs::exists(path));
}

// A download that starts over empties its own file through the handle and
// writes from the start again; whatever the name holds meanwhile is not
// touched.
TEST(ExclusiveFile, TruncatedThroughItsHandle)
{
    TempDir dir;
    const fs::path path = dir.path() / "client.zip";
    const FileHandle file = createExclusive(path.u16string().c_str());
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(writeFile(file, "an interrupted download", 23));
#ifndef _WIN32
    fs::rename(path, dir.path() / "moved.zip");
    writeBytes(path, "somebody else's");
#endif
    EXPECT_TRUE(truncateExclusive(file));
    EXPECT_TRUE(writeFile(file, "PK", 2));
    std::uint64_t size = 0;
    EXPECT_TRUE(fileSize(file, &size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(readAt(file, 0, 10), "PK");
    closeFile(file);
#ifdef _WIN32
    EXPECT_EQ(readBytes(path), "PK");
#else
    EXPECT_EQ(readBytes(path), "somebody else's");
    EXPECT_EQ(readBytes(dir.path() / "moved.zip"), "PK");
#endif
}

TEST(DiskSpace, FreeSpaceOfAVolume)
{
    TempDir dir;
    std::uint64_t free = 0;
    ASSERT_TRUE(freeDiskSpace(dir.path().u16string().c_str(), &free));
    const std::uint64_t expected = fs::space(dir.path()).available;
    // Other programs write meanwhile: a rough match is all there is.
    const std::uint64_t slack = 256u * 1024 * 1024;
    EXPECT_LE(free, expected + slack);
    EXPECT_GE(free + slack, expected);
    EXPECT_FALSE(freeDiskSpace((dir.path() / "missing" / "deeper").u16string().c_str(), &free));
}

} // namespace
