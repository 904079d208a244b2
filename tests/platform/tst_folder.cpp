// Folders opened once and names used relative to them: walking without
// links, what stands under a name, new files, backups and removal.
#include "platform/folder.h"

#include "testdir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velmor::platform;
using ziptest::readBytes;
using ziptest::TempDir;
using ziptest::u16;
using ziptest::utf8;
using ziptest::writeBytes;
namespace fs = std::filesystem;

namespace {

// False means either that the name was taken or that the write failed. The handle is closed in
// both outcomes of the write, so callers can rename or remove the file at once.
bool writeNewFile(const Folder &folder, const char16_t *name, const std::string &bytes)
{
    const FileHandle file = createNewFileIn(folder, name);
    if (file == kInvalidFile)
        return false;
    const bool written = writeFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    closeFile(file);
    return written;
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A path that is
// refused is reported here, and the caller goes on with whatever names were filled in.
std::vector<std::u16string> split(const std::u16string &path)
{
    std::vector<std::u16string> names;
    EXPECT_TRUE(splitRelativePath(path, &names));
    return names;
}

TEST(PlatformFolder, SplitsRelativePathsIntoNames)
{
    EXPECT_EQ(split(u"a/b\\c"), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // Empty names, from doubled or trailing separators, and "." are dropped.
    EXPECT_EQ(split(u"./a//b/./"), (std::vector<std::u16string>{u"a", u"b"}));
    // An empty path is valid and has no names: it means the folder one starts from.
    EXPECT_EQ(split(u""), std::vector<std::u16string>());
    std::vector<std::u16string> names;
    // A ".." makes the whole path fail, even here, where it would lead no further up than the
    // start.
    EXPECT_FALSE(splitRelativePath(u"a/../b", &names));
    EXPECT_FALSE(splitRelativePath(u"..", &names));
    // A path names a folder when its last part is empty or ".". In the second list the dots belong
    // to longer names, as in "a." and ".b", so those paths end in a file name.
    for (const char16_t *path : {u"", u".", u"a/", u"a\\", u"a/.", u"./."})
        EXPECT_TRUE(endsInFolder(path)) << utf8(path);
    for (const char16_t *path : {u"a", u"a/b", u"./a", u"a.", u"a/.b"})
        EXPECT_FALSE(endsInFolder(path)) << utf8(path);
    EXPECT_TRUE(isSingleName(u"file.txt"));
    for (const char16_t *name : {u"", u".", u"..", u"a/b", u"a\\b"})
        EXPECT_FALSE(isSingleName(name));
}

// The walk makes missing folders after telling the caller (who may say
// no), opens existing ones, and stops at anything that is not a folder.
TEST(PlatformFolder, WalksAndMakesFoldersBelowARoot)
{
    TempDir dir;
    const Folder root = openRootFolder(u16(dir.path()).c_str());
    ASSERT_TRUE(root.isOpen());
    std::vector<std::u16string> made;
    // Records each folder the walk is about to make, as its path from the root, and agrees to it.
    const auto note = [&](const std::u16string &path) {
        made.push_back(path);
        return true;
    };
    Folder deep;
    // The number says how many of the names to walk, the flag whether missing folders may be made.
    // Nothing exists yet, so the callback hears of all three, parents first.
    ASSERT_EQ(openFolderPath(root, split(u"a/b/c"), 3, true, note, &deep), OpenFolderResult::Opened);
    EXPECT_EQ(made, (std::vector<std::u16string>{u"a", u"a/b", u"a/b/c"}));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    ASSERT_TRUE(writeNewFile(deep, u"f.txt", "deep"));
    EXPECT_EQ(readBytes(dir.path() / "a" / "b" / "c" / "f.txt"), "deep");

    made.clear();
    Folder again;
    // With a count of 2 the walk ends at b. The names x and y are neither made nor reported, so a
    // caller can pass a whole file path and leave off its last name.
    EXPECT_EQ(openFolderPath(root, split(u"a/b/x/y"), 2, true, note, &again), OpenFolderResult::Opened);
    EXPECT_TRUE(made.empty()) << "only the first two names, both there";
    // The same missing folder gives two results: Missing when making is off, Failed when the
    // callback refuses it. After the refusal nothing may have been made.
    EXPECT_EQ(openFolderPath(root, split(u"a/new"), 2, false, note, &again), OpenFolderResult::Missing);
    EXPECT_EQ(openFolderPath(root, split(u"a/new"), 2, true, [](const std::u16string &) { return false; },
                             &again),
              OpenFolderResult::Failed);
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "new"));

    writeBytes(dir.path() / "a" / "file", "x");
    // The file stands in the middle of the path. Even with making allowed, the walk must not put a
    // folder in its place.
    EXPECT_EQ(openFolderPath(root, split(u"a/file/z"), 3, true, note, &again), OpenFolderResult::NotAFolder);
    EXPECT_EQ(readBytes(dir.path() / "a" / "file"), "x");
}

TEST(PlatformFolder, TellsWhatStandsUnderAName)
{
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    writeBytes(dir.path() / "file", "x");
    writeBytes(dir.path() / "readonly", "x");
    // All three write bits are taken away, so that no class of user is left that may write.
    fs::permissions(dir.path() / "readonly", fs::perms::owner_write | fs::perms::group_write
                                                 | fs::perms::others_write,
                    fs::perm_options::remove);
    const Folder root = openRootFolder(u16(dir.path()).c_str());
    ASSERT_TRUE(root.isOpen());
    EXPECT_EQ(inspectName(root, u"missing").kind, NameKind::Missing);
    EXPECT_EQ(inspectName(root, u"sub").kind, NameKind::Folder);
    EXPECT_EQ(inspectName(root, u"file").kind, NameKind::File);
    EXPECT_FALSE(inspectName(root, u"file").readOnly);
    EXPECT_EQ(inspectName(root, u"readonly").kind, NameKind::File);
    EXPECT_TRUE(inspectName(root, u"readonly").readOnly);
    // Unknown and not Missing: a caller must not conclude from a malformed name that the place is
    // free.
    EXPECT_EQ(inspectName(root, u"a/b").kind, NameKind::Unknown) << "not one name";
    // Windows refuses to delete a read-only file, so the write bit is given back before the
    // temporary folder goes out of scope.
    fs::permissions(dir.path() / "readonly", fs::perms::owner_write, fs::perm_options::add);
}

// New files are made only where nothing stands; backups keep what stood
// under a name while a new file is renamed over it; a read-only file can
// be removed, a folder only when empty and not by removeFileIn.
TEST(PlatformFolder, NewFilesBackupsAndRemoval)
{
    TempDir dir;
    const Folder root = openRootFolder(u16(dir.path()).c_str());
    ASSERT_TRUE(root.isOpen());
    ASSERT_TRUE(writeNewFile(root, u"target", "old"));
    EXPECT_FALSE(writeNewFile(root, u"target", "again"));
    EXPECT_EQ(readBytes(dir.path() / "target"), "old");

    // The new bytes are complete under a name of their own before target is touched. The backup
    // comes before the rename, since the rename replaces what target held and would leave nothing
    // to go back to.
    ASSERT_TRUE(writeNewFile(root, u"new.tmp", "new"));
    ASSERT_TRUE(backUpIn(root, u"target", u"target.bak"));
    ASSERT_TRUE(renameIn(root, u"new.tmp", u"target"));
    EXPECT_EQ(readBytes(dir.path() / "target"), "new");
    EXPECT_EQ(readBytes(dir.path() / "target.bak"), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "new.tmp"));
    // Undone: the backup goes back over the name.
    ASSERT_TRUE(renameIn(root, u"target.bak", u"target"));
    EXPECT_EQ(readBytes(dir.path() / "target"), "old");

    const FileHandle file = openFileIn(root, u"target");
    ASSERT_NE(file, kInvalidFile);
    char buffer[8] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(readFileAt(file, 0, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "old");
    closeFile(file);

    FileHandle readOnly = createNewFileIn(root, u"readonly");
    ASSERT_NE(readOnly, kInvalidFile);
    // The mode is set through the handle that made the file, and that handle has to stay usable:
    // syncFile must still succeed once the file is read-only.
    EXPECT_TRUE(setFileMode(readOnly, kAttributeReadOnly, 0));
    EXPECT_TRUE(syncFile(readOnly));
    closeFile(readOnly);
    EXPECT_TRUE(inspectName(root, u"readonly").readOnly);
    EXPECT_TRUE(removeFileIn(root, u"readonly"));
    EXPECT_EQ(inspectName(root, u"readonly").kind, NameKind::Missing);

    ASSERT_TRUE(createFolderIn(root, u"folder"));
    // Unlike openFolderPath, which opens a folder that is already there, createFolderIn fails on
    // it, so success means that this call made the folder.
    EXPECT_FALSE(createFolderIn(root, u"folder"));
    // The file operations all refuse a folder: opening, removing and backing it up, and renaming a
    // file over it.
    EXPECT_EQ(openFileIn(root, u"folder"), kInvalidFile);
    EXPECT_FALSE(removeFileIn(root, u"folder"));
    EXPECT_FALSE(backUpIn(root, u"folder", u"folder.bak"));
    EXPECT_FALSE(renameIn(root, u"target", u"folder")) << "a folder is never replaced";
    Folder inner;
    ASSERT_EQ(openFolderIn(root, u"folder", &inner), OpenFolderResult::Opened);
    ASSERT_TRUE(writeNewFile(inner, u"f", "x"));
    // On Windows an open handle can itself block the removal of a folder. Closed first, it leaves
    // the file inside as the reason for the refusal below.
    inner.close();
    EXPECT_FALSE(removeFolderIn(root, u"folder")) << "not empty";
    EXPECT_FALSE(removeFolderIn(root, u"target")) << "not a folder";
    fs::remove(dir.path() / "folder" / "f");
    EXPECT_TRUE(removeFolderIn(root, u"folder"));
    EXPECT_FALSE(fs::exists(dir.path() / "folder"));
}

#ifndef _WIN32
// Links, FIFOs and the like below a root: never followed, never opened;
// removing or backing up one touches the name only.
TEST(PlatformFolder, LinksAndFifosAreNamesOnly)
{
    TempDir dir;
    fs::create_directories(dir.path() / "root");
    fs::create_directories(dir.path() / "elsewhere");
    writeBytes(dir.path() / "victim", "victim");
    // Relative link targets are resolved from the folder that holds the link, here root, so these
    // three all lead outside it.
    fs::create_directory_symlink("../elsewhere", dir.path() / "root" / "folderlink");
    fs::create_symlink("../victim", dir.path() / "root" / "filelink");
    fs::create_symlink("../nothing-here", dir.path() / "root" / "dangling");
    ASSERT_EQ(::mkfifo((dir.path() / "root" / "fifo").c_str(), 0644), 0);
    // The root itself may be reached through a link.
    fs::create_directory_symlink("root", dir.path() / "rootlink");
    const Folder root = openRootFolder(u16(dir.path() / "rootlink").c_str());
    ASSERT_TRUE(root.isOpen());

    for (const char16_t *name : {u"folderlink", u"filelink", u"dangling", u"fifo"}) {
        // Other is expected for dangling too. A check that followed the link would find no target
        // and call the name Missing.
        EXPECT_EQ(inspectName(root, name).kind, NameKind::Other) << ziptest::utf8(name);
        Folder opened;
        EXPECT_EQ(openFolderIn(root, name, &opened), OpenFolderResult::NotAFolder) << ziptest::utf8(name);
        // For dangling, a creation that followed the link would make nothing-here outside the
        // root.
        EXPECT_EQ(createNewFileIn(root, name), kInvalidFile) << ziptest::utf8(name);
        ::alarm(60); // a FIFO opened for reading would wait for a writer
        // Should this block on the fifo, SIGALRM ends the whole test program after the 60 seconds
        // instead of leaving it to hang.
        EXPECT_EQ(openFileIn(root, name), kInvalidFile) << ziptest::utf8(name);
        ::alarm(0);
    }
    Folder through;
    // The walk has to stop at its first name. Passing through the link would make x inside
    // elsewhere, which is checked to be still empty.
    EXPECT_EQ(openFolderPath(root, split(u"folderlink/x"), 2, true, nullptr, &through),
              OpenFolderResult::NotAFolder);
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

    // The backup is the link itself under another name, not a copy of the bytes it leads to.
    ASSERT_TRUE(backUpIn(root, u"filelink", u"filelink.bak"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "root" / "filelink.bak"));
    ASSERT_TRUE(writeNewFile(root, u"new", "new"));
    ASSERT_TRUE(renameIn(root, u"new", u"filelink"));
    // Asks with symlink_status, which does not follow links: a link left in place would otherwise
    // pass as regular, because victim is a regular file.
    EXPECT_EQ(fs::symlink_status(dir.path() / "root" / "filelink").type(), fs::file_type::regular);
    // A link to a folder counts as a file here, so removeFileIn takes it away and elsewhere stays.
    for (const char16_t *name : {u"folderlink", u"filelink.bak", u"fifo"})
        EXPECT_TRUE(removeFileIn(root, name)) << ziptest::utf8(name);
    EXPECT_EQ(readBytes(dir.path() / "victim"), "victim");
    EXPECT_TRUE(fs::is_directory(dir.path() / "elsewhere"));
    // The counterpart: removeFolderIn refuses a link and leaves it standing.
    EXPECT_FALSE(removeFolderIn(root, u"dangling"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "root" / "dangling"));
}

TEST(PlatformFolder, FileModesNeverWritableByOthers)
{
    TempDir dir;
    const Folder root = openRootFolder(u16(dir.path()).c_str());
    // Write access for group and others and the set-user-ID and set-group-ID bits must not
    // survive: 0777 becomes 0755, and 06775 becomes 0755 as well. A narrower mode such as 0600 is
    // kept. A unixMode of 0 gives the default 0644, and the read-only attribute takes the owner's
    // write bit too, leaving 0444.
    const struct {
        std::uint32_t attributes;
        std::uint32_t unixMode;
        fs::perms expected;
    } cases[] = {
        {0, 0, fs::perms(0644)},          {kAttributeReadOnly, 0, fs::perms(0444)},
        {0, 0100777, fs::perms(0755)},    {0, 0106775, fs::perms(0755)},
        {0, 0100600, fs::perms(0600)},    {kAttributeReadOnly, 0100644, fs::perms(0444)},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Names the files f0 to f5. The number is a single character, so it stays a digit for ten
        // cases at most.
        const std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + n++));
        const FileHandle file = createNewFileIn(root, name.c_str());
        ASSERT_NE(file, kInvalidFile);
        EXPECT_EQ(fs::status(dir.path() / ziptest::utf8(name.c_str())).permissions() & fs::perms::mask,
                  fs::perms(0600))
            << "private until its mode is set";
        EXPECT_TRUE(setFileMode(file, c.attributes, c.unixMode));
        closeFile(file);
        // The mask also covers the set-user-ID, set-group-ID and sticky bits, so one of them left
        // over from 06775 would fail the comparison.
        EXPECT_EQ(fs::status(dir.path() / ziptest::utf8(name.c_str())).permissions() & fs::perms::mask,
                  c.expected)
            << std::oct << c.unixMode;
    }
}
#endif

} // namespace
