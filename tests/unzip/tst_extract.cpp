// Writing entries to disk, and the entry data stream under it.
#include "unzip.h"
#include "unzipcompare.h"
#include "zipcontainer.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ziptest;
namespace fs = std::filesystem;

namespace {

class Extract : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_zip != nullptr) {
            EXPECT_EQ(UnzipClose(m_zip), UZR_OK);
        }
    }

    // Opens the archive with the output directory as base.
    void open(const std::string &bytes, const char *password = nullptr)
    {
        const auto file = m_dir / "archive.zip";
        // The open handle shares the file for reading only: on Windows it
        // must be closed before the file can be rewritten.
        if (m_zip != nullptr) {
            UnzipClose(m_zip);
            m_zip = nullptr;
        }
        writeBytes(file, bytes);
        m_zip = UnzipOpen(u16(file).c_str(), password);
        ASSERT_NE(m_zip, nullptr);
        ASSERT_EQ(UnzipSetBaseDir(m_zip, u16(out()).c_str()), UZR_OK);
    }

    UnzipResult extract(int index)
    {
        UnzipEntry entry;
        const UnzipResult result = UnzipGetItem(m_zip, index, &entry);
        if (result != UZR_OK)
            return result;
        return UnzipItem(m_zip, index, entry.path);
    }

    fs::path out() const { return m_dir / "out"; }

    TempDir m_dir;
    UnzipHandle m_zip = nullptr;
};

// The modification time of a file in seconds since 1970. The epoch of
// std::filesystem's clock is unspecified in C++17, so the age of the file
// relative to a file written now is subtracted from the system clock.
std::int64_t unixModifiedTime(const fs::path &file, const fs::path &scratch)
{
    const fs::path reference = scratch / "now-reference";
    writeBytes(reference, "");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t age = std::chrono::duration_cast<std::chrono::seconds>(
                                 fs::last_write_time(reference) - fs::last_write_time(file))
                                 .count();
    return now - age;
}

std::int64_t unixTimeOf(std::uint64_t fileTime)
{
    return static_cast<std::int64_t>(fileTime / 10000000ULL) - 11644473600LL;
}

TEST_F(Extract, WritesFilesDirectoriesAndChainsBelowTheBase)
{
    std::vector<TestEntry> entries = {
        file("top.txt", "top level"),
        file("a/b/c.txt", std::string(5000, 'c')),
        file("stored/plain.bin", noise(3000)),
        file("d/e/", ""),
        file("中文/文件.txt", "你好"),
        file("win\\style\\f.txt", "backslashes"),
    };
    entries[2].method = 0;
    entries[3].externalAttributes = (040755u << 16) | 0x10;
    entries[3].method = 0;
    ArchiveOptions options;
    options.prefix = noise(100, 9); // offsets stay relative to the zip data
    open(buildArchive(entries, options).bytes);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        EXPECT_EQ(extract(i), UZR_OK) << entries[i].name;

    EXPECT_EQ(readBytes(out() / "top.txt"), "top level");
    EXPECT_EQ(readBytes(out() / "a" / "b" / "c.txt"), std::string(5000, 'c'));
    EXPECT_EQ(readBytes(out() / "stored" / "plain.bin"), noise(3000));
    EXPECT_TRUE(fs::is_directory(out() / "d" / "e"));
    EXPECT_EQ(readBytes(out() / fs::u8path("中文") / fs::u8path("文件.txt")), "你好");
    // "\" separates on every system.
    EXPECT_EQ(readBytes(out() / "win" / "style" / "f.txt"), "backslashes");
}

// The folders of interleaved entries are made once and found again; one
// that disappears meanwhile fails the file once, and a retry makes it
// again.
TEST_F(Extract, MakesFoldersOfInterleavedEntriesAndAgainWhenRemoved)
{
    const std::vector<TestEntry> entries = {
        file("a/x/1.txt", "a1"), file("b/2.txt", "b2"), file("a/x/3.txt", "a3"), file("a/x/4.txt", "a4"),
    };
    open(buildArchive(entries).bytes);
    ASSERT_EQ(extract(0), UZR_OK);
    ASSERT_EQ(extract(1), UZR_OK);
    ASSERT_EQ(extract(2), UZR_OK);
#ifdef _WIN32
    // Windows keeps the folder in use open, so that no one can swap it for
    // a junction: it cannot be removed meanwhile.
    std::error_code error;
    fs::remove_all(out() / "a", error);
    EXPECT_TRUE(error);
    EXPECT_EQ(extract(3), UZR_OK);
#else
    fs::remove_all(out() / "a");
    EXPECT_EQ(extract(3), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(3), UZR_OK);
#endif
    EXPECT_EQ(readBytes(out() / "a" / "x" / "4.txt"), "a4");
    EXPECT_EQ(readBytes(out() / "b" / "2.txt"), "b2");
}

TEST_F(Extract, HonoursAbsoluteTargetsAndBaseDirectoryForms)
{
    open(buildArchive({file("f.txt", "content"), file("dir/", "")}).bytes);
    const fs::path elsewhere = m_dir / "elsewhere" / "deeper";
    fs::create_directories(m_dir / "elsewhere");
    EXPECT_EQ(UnzipItem(m_zip, 0, u16(elsewhere / "g.txt").c_str()), UZR_OK);
    EXPECT_EQ(readBytes(elsewhere / "g.txt"), "content");

    // A base without a trailing separator, written with forward slashes.
    std::u16string base = u16(m_dir / "base2");
    for (auto &c : base)
        if (c == u'\\')
            c = u'/';
    ASSERT_EQ(UnzipSetBaseDir(m_zip, base.c_str()), UZR_OK);
    EXPECT_EQ(UnzipItem(m_zip, 0, u"sub/f.txt"), UZR_OK);
    EXPECT_EQ(readBytes(m_dir / "base2" / "sub" / "f.txt"), "content");
}

// Jar-style writers mark folders by their name alone: DOS host, no
// attributes, or a Unix file mode.
TEST_F(Extract, ANameEndingInASeparatorIsAFolderWhateverItsAttributes)
{
    std::vector<TestEntry> entries = {file("dir/", ""), file("win\\folder\\", ""),
                                      file("dir/inner.txt", "x")};
    entries[0].versionMadeBy = kMadeOnDos;
    entries[0].externalAttributes = 0;
    entries[0].method = 0;
    entries[1].method = 0;
    open(buildArchive(entries).bytes);
    UnzipEntry entry;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(UnzipGetItem(m_zip, i, &entry), UZR_OK);
        EXPECT_EQ((entry.attributes & kUnzipAttributeDirectory) != 0, i < 2) << entries[i].name;
        EXPECT_EQ(UnzipItem(m_zip, i, entry.path), UZR_OK) << entries[i].name;
    }
    EXPECT_TRUE(fs::is_directory(out() / "dir"));
    EXPECT_TRUE(fs::is_directory(out() / "win" / "folder"));
    EXPECT_EQ(readBytes(out() / "dir" / "inner.txt"), "x");
}

// Names that leave no name for a file ("." as the last step) name a folder
// too: the folders are made, and the entry's data has nowhere to go.
TEST_F(Extract, ANameEndingInADotMakesNoFile)
{
    open(buildArchive({file(".", "dot"), file("a/./.", "dots")}).bytes);
    EXPECT_EQ(extract(0), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(1), UZR_OPEN_FAILED);
    EXPECT_TRUE(fs::is_directory(out() / "a"));
}

TEST_F(Extract, EmptyEntriesBecomeEmptyFilesWithTheirTimes)
{
    std::vector<TestEntry> entries = {file("stored-empty", ""), file("deflated-empty", ""),
                                      file("empty-bad-crc", "")};
    entries[0].method = 0;
    entries[2].method = 0;
    entries[2].crc = 0x12345678;
    open(buildArchive(entries).bytes);
    UnzipEntry entry;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(UnzipGetItem(m_zip, i, &entry), UZR_OK);
        EXPECT_EQ(UnzipItem(m_zip, i, entry.path), UZR_OK) << entries[i].name;
        const fs::path file = out() / entries[i].name;
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::file_size(file), 0u);
        EXPECT_NEAR(static_cast<double>(unixModifiedTime(file, m_dir.path())),
                    static_cast<double>(unixTimeOf(entry.writeTime)), 2.0);
    }
    EXPECT_EQ(extract(2), UZR_DECOMPRESS_FAILED);
}

TEST_F(Extract, SetsTheEntryTimesOnSuccess)
{
    TestEntry e = file("timed.txt", "x");
    e.localExtra = extendedTimestamp(3, {1500000000, 1500000500});
    open(buildArchive({e}).bytes);
    ASSERT_EQ(extract(0), UZR_OK);
    EXPECT_NEAR(static_cast<double>(unixModifiedTime(out() / "timed.txt", m_dir.path())),
                1500000000.0, 2.0);
}

TEST_F(Extract, DetectsDamagedData)
{
    const std::string text = std::string(20000, 'a') + noise(20000);
    const std::string deflated = deflateRaw(text);
    auto entry = [&](const std::string &name) {
        TestEntry e = file(name, text);
        return e;
    };
    std::vector<TestEntry> entries;

    TestEntry storedBadCrc = entry("stored-bad-crc"); // the same wrong CRC in both headers
    storedBadCrc.method = 0;
    storedBadCrc.crc = crcOf(text) ^ 1;
    entries.push_back(storedBadCrc);

    TestEntry deflatedFlipped = entry("deflated-flipped-bit");
    deflatedFlipped.rawData = deflated;
    (*deflatedFlipped.rawData)[deflated.size() - 100] ^= 0x10;
    entries.push_back(deflatedFlipped);

    TestEntry deflatedCut = entry("deflated-cut-short");
    deflatedCut.rawData = deflated.substr(0, deflated.size() / 2);
    entries.push_back(deflatedCut);

    TestEntry runsPast = entry("deflated-runs-past-size");
    runsPast.rawData = deflated;
    runsPast.uncompressedSize = static_cast<std::uint32_t>(text.size() - 1);
    runsPast.crc = crcOf(text.substr(0, text.size() - 1));
    entries.push_back(runsPast);

    TestEntry endsEarly = entry("deflated-ends-before-size");
    endsEarly.rawData = deflated;
    endsEarly.uncompressedSize = static_cast<std::uint32_t>(text.size() + 1);
    entries.push_back(endsEarly);

    TestEntry storedShort = entry("stored-data-ends-early");
    storedShort.method = 0;
    storedShort.rawData = text.substr(0, 1000);
    entries.push_back(storedShort);

    // (Data declared to run past the end of the file overlaps what follows
    // it: the archive does not open at all, see the reader's suite.)

    TestEntry good = entry("good");
    entries.push_back(good);

    open(buildArchive(entries).bytes);
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        EXPECT_EQ(extract(static_cast<int>(i)), UZR_DECOMPRESS_FAILED) << entries[i].name;
    }
    // The handle is still usable after every failure.
    EXPECT_EQ(extract(static_cast<int>(entries.size() - 1)), UZR_OK);
    EXPECT_EQ(readBytes(out() / "good"), text);
    // Nothing of the damaged entries is left, not even a part.
    for (const auto &item : fs::directory_iterator(out()))
        EXPECT_EQ(item.path().filename(), "good");
}

// Whether a file holds an entry: the whole data compared (a difference at
// either end found), the size first, and an entry whose data is damaged
// never said to be held, whatever the file holds.
TEST_F(Extract, ComparesAFileWithAnEntry)
{
    const std::string text = std::string(20000, 'a') + noise(20000); // three blocks
    TestEntry stored = file("stored", "stored bytes");
    stored.method = 0;
    TestEntry badCrc = file("bad-crc", "declared bytes");
    badCrc.method = 0;
    badCrc.crc = crcOf("declared bytes") ^ 1;
    open(buildArchive({file("deflated", text), stored, file("empty", ""), badCrc}).bytes);

    std::string lastDiffers = text;
    lastDiffers.back() ^= 1;
    std::string firstDiffers = text;
    firstDiffers.front() ^= 1;
    struct Case
    {
        int index;
        std::string content;
        UnzipResult result;
        bool same;
    };
    const Case cases[] = {
        {0, text, UZR_OK, true},
        {0, lastDiffers, UZR_OK, false},
        {0, firstDiffers, UZR_OK, false},
        {0, text.substr(0, text.size() - 1), UZR_OK, false},
        {0, text + "x", UZR_OK, false},
        {1, "stored bytes", UZR_OK, true},
        {2, "", UZR_OK, true},
        {2, "x", UZR_OK, false},
        {3, "declared bytes", UZR_DECOMPRESS_FAILED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + ": " + c.content.substr(0, 20));
        const fs::path path = m_dir / "installed";
        fs::remove(path);
        writeBytes(path, c.content);
        const velmor::platform::FileHandle installed = velmor::platform::openForReading(u16(path).c_str());
        ASSERT_NE(installed, velmor::platform::kInvalidFile);
        bool same = !c.same;
        EXPECT_EQ(UnzipCompareItem(m_zip, c.index, installed, &same), c.result);
        EXPECT_EQ(same, c.same);
        velmor::platform::closeFile(installed);
    }
}

// An existing file is never written over in place: the new data goes into
// a new file that takes the name, so a second name of the old file (and
// anyone who has it open or mapped) keeps the old content. A damaged entry
// leaves the old file as it was.
TEST_F(Extract, ReplacesAFileByRenamingANewOneOverIt)
{
    fs::create_directories(out());
    writeBytes(out() / "lib.dll", "old library");
    fs::create_hard_link(out() / "lib.dll", m_dir / "second-name");
    TestEntry damaged = file("lib.dll", "damaged");
    damaged.crc = 1;
    open(buildArchive({file("lib.dll", "new library"), damaged}).bytes);
    EXPECT_EQ(extract(1), UZR_DECOMPRESS_FAILED);
    EXPECT_EQ(readBytes(out() / "lib.dll"), "old library");
    EXPECT_EQ(extract(0), UZR_OK);
    EXPECT_EQ(readBytes(out() / "lib.dll"), "new library");
    EXPECT_EQ(readBytes(m_dir / "second-name"), "old library");
    for (const auto &item : fs::directory_iterator(out()))
        EXPECT_EQ(item.path().filename(), "lib.dll");
}

TEST_F(Extract, DecryptsTraditionalEncryption)
{
    const std::string text = "secret text " + std::string(30000, 's');
    std::vector<TestEntry> entries = {file("deflated", text), file("stored", text),
                                      file("descriptor-flag", text), file("empty", ""),
                                      file("header-too-short", text)};
    for (auto &e : entries)
        e.password = "pass word";
    entries[1].method = 0;
    entries[2].flags = 0x0008; // the check byte then comes from the DOS time
    entries[4].rawData = std::string("\x01\x02\x03\x04\x05", 5);
    entries[4].flags = 0x0001;
    const std::string bytes = buildArchive(entries).bytes;

    open(bytes, "pass word");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(extract(i), UZR_OK) << entries[i].name;
        EXPECT_EQ(readBytes(out() / entries[i].name), entries[i].data);
    }
    EXPECT_EQ(extract(4), UZR_DECOMPRESS_FAILED);

    open(bytes, "wrong");
    EXPECT_EQ(extract(0), UZR_BAD_PASSWORD);
    open(bytes, nullptr);
    EXPECT_EQ(extract(1), UZR_BAD_PASSWORD);
    EXPECT_EQ(extract(4), UZR_DECOMPRESS_FAILED);
}

// A folder cannot become a file, and a read-only file is not replaced (as
// Windows refuses to, even for an administrator): both stay as they are.
TEST_F(Extract, TargetsThatCannotBeWrittenFailToOpen)
{
    open(buildArchive({file("taken", "new"), file("readonly", "new")}).bytes);
    fs::create_directories(out() / "taken");
    writeBytes(out() / "readonly", "kept");
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(out() / "readonly", writable, fs::perm_options::remove);
    EXPECT_EQ(extract(0), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(1), UZR_OPEN_FAILED);
    EXPECT_TRUE(fs::is_directory(out() / "taken"));
    EXPECT_EQ(readBytes(out() / "readonly"), "kept");
    fs::permissions(out() / "readonly", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(extract(1), UZR_OK);
    EXPECT_EQ(readBytes(out() / "readonly"), "new");
}

#ifndef _WIN32
TEST_F(Extract, AppliesUnixPermissionsAndNeverMakesLinks)
{
    const struct {
        const char *name;
        std::uint16_t madeBy;
        std::uint32_t mode; // external attributes >> 16, or DOS bits for kMadeOnDos
        fs::perms expected;
    } cases[] = {
        {"tool.sh", kMadeOnUnix, 0100755, fs::perms(0755)},
        {"setuid", kMadeOnUnix, 0106755, fs::perms(0755)},
        {"group-writable", kMadeOnUnix, 0102775, fs::perms(0755)},
        {"world-writable", kMadeOnUnix, 0100666, fs::perms(0644)},
        {"private", kMadeOnUnix, 0100600, fs::perms(0600)},
        {"readonly-unix", kMadeOnUnix, 0100444, fs::perms(0444)},
        {"link", kMadeOnUnix, 0120777, fs::perms::none}, // checked separately
        {"readonly-dos", kMadeOnDos, 0x01, fs::perms::none},
    };
    std::vector<TestEntry> entries;
    for (const auto &c : cases) {
        TestEntry e = file(c.name, "target/of/link");
        e.versionMadeBy = c.madeBy;
        e.externalAttributes = c.madeBy == kMadeOnDos ? c.mode : c.mode << 16;
        entries.push_back(e);
    }
    open(buildArchive(entries).bytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(extract(static_cast<int>(i)), UZR_OK) << cases[i].name;
        const fs::path path = out() / cases[i].name;
        const fs::file_status status = fs::symlink_status(path);
        ASSERT_EQ(status.type(), fs::file_type::regular) << cases[i].name;
        const fs::perms perms = status.permissions() & fs::perms::all;
        if (cases[i].expected != fs::perms::none) {
            EXPECT_EQ(perms, cases[i].expected) << cases[i].name;
        }
    }
    EXPECT_EQ(readBytes(out() / "link"), "target/of/link");
    EXPECT_EQ(fs::status(out() / "link").permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_EQ(fs::status(out() / "readonly-dos").permissions()
                  & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}

// Below the base no link is followed: an entry whose way leads through a
// link fails, and a link or FIFO at the target itself is replaced by the
// file, never opened or written through.
TEST_F(Extract, NeverFollowsALinkBelowTheBase)
{
    fs::create_directories(out());
    fs::create_directories(m_dir / "outside");
    writeBytes(m_dir / "victim", "victim");
    fs::permissions(m_dir / "victim", fs::perms(0600));
    fs::create_directory_symlink("../outside", out() / "data");
    fs::create_symlink("../victim", out() / "client.cfg");
    ASSERT_EQ(::mkfifo((out() / "pipe").c_str(), 0644), 0);
    TestEntry config = file("client.cfg", "config");
    config.externalAttributes = 0100666u << 16;
    TestEntry folder = file("data/x/", "");
    folder.method = 0;
    folder.externalAttributes = (040755u << 16) | 0x10;
    open(buildArchive({file("data/evil.ini", "evil"), file("data/sub/evil.ini", "evil"), folder, config,
                       file("pipe", "data")})
             .bytes);
    EXPECT_EQ(extract(0), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(1), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(2), UZR_OPEN_FAILED);
    EXPECT_EQ(extract(3), UZR_OK);
    ::alarm(60); // opening the FIFO would wait for a reader for ever
    EXPECT_EQ(extract(4), UZR_OK);
    ::alarm(0);

    EXPECT_TRUE(fs::is_empty(m_dir / "outside"));
    EXPECT_TRUE(fs::is_symlink(out() / "data"));
    EXPECT_EQ(readBytes(m_dir / "victim"), "victim");
    EXPECT_EQ(fs::status(m_dir / "victim").permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::symlink_status(out() / "client.cfg").type(), fs::file_type::regular);
    EXPECT_EQ(readBytes(out() / "client.cfg"), "config");
    EXPECT_EQ(fs::status(out() / "client.cfg").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::symlink_status(out() / "pipe").type(), fs::file_type::regular);
    EXPECT_EQ(readBytes(out() / "pipe"), "data");
}

// The base itself may be a link: the caller chose it.
TEST_F(Extract, TheBaseMayBeALink)
{
    fs::create_directories(m_dir / "real");
    fs::create_directory_symlink("real", m_dir / "chosen");
    open(buildArchive({file("sub/f.txt", "content")}).bytes);
    ASSERT_EQ(UnzipSetBaseDir(m_zip, u16(m_dir / "chosen").c_str()), UZR_OK);
    EXPECT_EQ(extract(0), UZR_OK);
    EXPECT_EQ(readBytes(m_dir / "real" / "sub" / "f.txt"), "content");
}
#endif

TEST_F(Extract, StreamsFortyKilobytesInThreeBlocks)
{
    const std::string text = noise(40960, 3);
    std::vector<TestEntry> entries = {file("deflated", text), file("stored", text)};
    entries[1].method = 0;
    const auto file = m_dir / "forty.zip";
    writeBytes(file, buildArchive(entries).bytes);

    using namespace velmor::unzip;
    std::unique_ptr<ZipDirectory> directory;
    ASSERT_EQ(OpenZipDirectory(u16(file).c_str(), &directory), ZE_OK);
    for (std::uint32_t index = 0; index < 2; ++index) {
        ASSERT_EQ(GoToEntry(*directory, index), ZE_OK);
        ASSERT_EQ(OpenEntryData(*directory, nullptr), ZE_OK);
        std::vector<unsigned char> buffer(kBlockSize);
        std::vector<int> blocks;
        std::string delivered;
        bool end = false;
        while (!end) {
            const int n = ReadEntryData(*directory, buffer.data(), kBlockSize, &end);
            ASSERT_GT(n, 0);
            blocks.push_back(n);
            delivered.append(reinterpret_cast<char *>(buffer.data()), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(blocks, (std::vector<int>{16384, 16384, 8192})) << entries[index].name;
        EXPECT_EQ(delivered, text);
        // Reading on after the end delivers nothing more.
        EXPECT_EQ(ReadEntryData(*directory, buffer.data(), kBlockSize, &end), 0);
        EXPECT_TRUE(end);
        CloseEntryData(*directory);
    }
    unsigned char byte;
    bool end = true;
    EXPECT_EQ(ReadEntryData(*directory, &byte, 1, &end), ZE_BAD_PARAMETER) << "no open entry";
    EXPECT_FALSE(end);
}

// Handles opened again on one archive unpack it on several threads at
// once, each taking the entries in an order of its own: the same bytes as
// one handle, the password and base directory carried over, and the first
// handle usable once the others are closed.
TEST_F(Extract, HandlesOpenedAgainUnpackOnSeveralThreadsAtOnce)
{
    std::vector<TestEntry> entries;
    for (int i = 0; i < 24; ++i) {
        TestEntry e = file("dir" + std::to_string(i % 3) + "/entry" + std::to_string(i),
                           noise(1000 + 7919 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
        e.method = i % 4 == 0 ? 0 : 8;
        e.password = i % 5 == 0 ? "key" : "";
        entries.push_back(std::move(e));
    }
    ArchiveOptions options;
    options.prefix = std::string(100, 'x');
    open(buildArchive(entries, options).bytes, "key");

    constexpr int kThreads = 4;
    std::vector<UnzipHandle> handles = {m_zip};
    for (int t = 1; t < kThreads; ++t) {
        handles.push_back(UnzipOpenAgain(m_zip));
        ASSERT_NE(handles.back(), nullptr);
    }
    std::vector<UnzipResult> results(entries.size(), UZR_WRONG_HANDLE);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes every kThreads-th entry from the back.
            for (int i = static_cast<int>(entries.size()) - 1 - t; i >= 0; i -= kThreads) {
                UnzipEntry entry;
                results[i] = UnzipGetItem(handles[t], i, &entry);
                if (results[i] == UZR_OK)
                    results[i] = UnzipItem(handles[t], i, entry.path);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(results[i], UZR_OK) << entries[i].name;
        EXPECT_EQ(readBytes(out() / entries[i].name), entries[i].data) << entries[i].name;
    }

    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(UnzipClose(handles[t]), UZR_OK);
    ASSERT_EQ(UnzipSetBaseDir(m_zip, u16(m_dir / "again").c_str()), UZR_OK);
    EXPECT_EQ(extract(5), UZR_OK);
    EXPECT_EQ(readBytes(m_dir / "again" / entries[5].name), entries[5].data);
    EXPECT_EQ(UnzipOpenAgain(nullptr), nullptr);
}

} // namespace
