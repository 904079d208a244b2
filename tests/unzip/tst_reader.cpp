// Opening archives and building entry records.
#include "unzip.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/file.h"

using namespace ziptest;

namespace {

// Tests build an archive in memory, often patch single bytes in it, and pass it to open(), which
// writes it to disk and opens it through the public interface. count() and item() then query the
// handle in m_zip. The fixture owns that handle: a test must not close it itself, and a later
// open() replaces it.
class Reader : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the archive is closed before m_dir goes.
    void TearDown() override
    {
        if (m_zip != nullptr) {
            EXPECT_EQ(UnzipClose(m_zip), UZR_OK);
        }
    }

    // Returns null when the archive is refused, and m_zip is then null too. One test can therefore
    // try many archives in turn, good and bad, under the same file name.
    UnzipHandle open(const std::string &bytes)
    {
        const auto file = m_dir / "archive.zip";
        // The open handle shares the file for reading only: on Windows it
        // must be closed before the file can be rewritten.
        if (m_zip != nullptr) {
            UnzipClose(m_zip);
            m_zip = nullptr;
        }
        writeBytes(file, bytes);
        m_zip = UnzipOpen(u16(file).c_str(), nullptr);
        return m_zip;
    }

    // Uses EXPECT because the fatal ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    int count()
    {
        UnzipEntry entry;
        EXPECT_EQ(UnzipGetItem(m_zip, -1, &entry), UZR_OK);
        return entry.number;
    }

    // The expected result is a parameter, so the same helper serves entries that must be refused;
    // the record it returns then has no use.
    UnzipEntry item(int index, UnzipResult expected = UZR_OK)
    {
        UnzipEntry entry;
        EXPECT_EQ(UnzipGetItem(m_zip, index, &entry), expected) << "index " << index;
        return entry;
    }

    TempDir m_dir;
    UnzipHandle m_zip = nullptr;
};

// Turns Unix seconds into 100-nanosecond units since 1601: 11,644,473,600 seconds lie between 1601
// and 1970, and a second has 10,000,000 units. For 1700000000 this is 13,344,473,600 * 10,000,000
// = 133,444,736,000,000,000.
std::uint64_t fileTimeOfUnix(std::int64_t seconds)
{
    return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

// Goes through mktime because DOS times carry no zone and are read as local time, so the expected
// value depends on the machine running the test. std::tm counts years from 1900 and months from 0:
// April 2025 is 125 and 3.
std::uint64_t localFileTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets the C library work out whether daylight saving time applies on that
    // date.
    tm.tm_isdst = -1;
    return fileTimeOfUnix(static_cast<std::int64_t>(std::mktime(&tm)));
}

// Gives each entry its own name, size and letter, so a mix-up between entries shows at once. Entry
// i holds i * 10 + 1 bytes: entry 0 is one 'a', entry 4 is 41 times 'e'. Even entries are deflated
// (method 8) and odd ones stored (method 0). The letters stay within the alphabet up to n = 26.
std::vector<TestEntry> numberedEntries(int n)
{
    std::vector<TestEntry> entries;
    for (int i = 0; i < n; ++i) {
        TestEntry e;
        e.name = "file" + std::to_string(i) + ".txt";
        e.data = std::string(static_cast<std::size_t>(i) * 10 + 1, static_cast<char>('a' + i));
        e.method = i % 2 == 0 ? 8 : 0;
        entries.push_back(e);
    }
    return entries;
}

TEST_F(Reader, ArchiveOfOnlyAnEndRecordOpensEmpty)
{
    const BuiltArchive archive = buildArchive({});
    // 22 bytes is an end record without a comment, the smallest possible ZIP archive.
    ASSERT_EQ(archive.bytes.size(), 22u);
    ASSERT_NE(open(archive.bytes), nullptr);
    EXPECT_EQ(count(), 0);
    // With no entries even index 0 is out of range.
    item(0, UZR_BAD_ARGUMENT);
}

TEST_F(Reader, RefusesWhatIsNotAUsableArchive)
{
    // The refused archives below that have an end record start from this one valid entry, each
    // with a single thing changed.
    const std::vector<TestEntry> one = {file("a.txt", "hello")};
    ArchiveOptions farComment;
    farComment.comment = std::string(65535, 'c'); // record starts 65,557 bytes before the end
    ArchiveOptions secondDisk;
    secondDisk.thisDisk = 1;
    ArchiveOptions directoryOnOtherDisk;
    directoryOnOtherDisk.directoryDisk = 1;
    ArchiveOptions countsDiffer;
    // The other count in the end record, that of entries on this disk, stays at 1.
    countsDiffer.entriesTotal = 2;
    std::string directoryPastEnd = buildArchive(one).bytes;
    // Without a comment the end record is the last 22 bytes, and the directory offset lies 16
    // bytes into it. 1000 is well past the end of an archive with one five-byte entry.
    put32(directoryPastEnd, directoryPastEnd.size() - 22 + 16, 1000); // directory offset

    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"four bytes", "PK\x05\x06"},
        {"no end record", noise(5000)},
        {"end record beyond the search range", buildArchive(one, farComment).bytes},
        {"disk number 1", buildArchive(one, secondDisk).bytes},
        {"directory on disk 1", buildArchive(one, directoryOnOtherDisk).bytes},
        {"entry counts differ", buildArchive(one, countsDiffer).bytes},
        {"directory does not fit below the end record", directoryPastEnd},
    };
    // EXPECT lets the remaining cases run after a failure, and the label tells which one it was.
    for (const auto &c : cases)
        EXPECT_EQ(open(c.bytes), nullptr) << c.what;

    // Here the path itself is at fault: no such file, a directory, and a null pointer.
    EXPECT_EQ(UnzipOpen(u16(m_dir / "missing.zip").c_str(), nullptr), nullptr);
    EXPECT_EQ(UnzipOpen(u16(m_dir.path()).c_str(), nullptr), nullptr) << "a directory";
    EXPECT_EQ(UnzipOpen(nullptr, nullptr), nullptr);
}

TEST_F(Reader, FindsTheEndRecordBehindALongComment)
{
    ArchiveOptions options;
    // 65,513 bytes of comment and 22 of record make 65,535. Together with the refused record at
    // 65,557 bytes this pins the search range from both sides.
    options.comment = std::string(65535 - 22, 'c'); // the record starts exactly 65,535 from the end
    ASSERT_NE(open(buildArchive({file("a.txt", "x")}, options).bytes), nullptr);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(utf8(item(0).path), "a.txt");
}

TEST_F(Reader, TheSignatureNearestTheEndWins)
{
    // A comment holding an empty end record: the search takes that hit,
    // not the real record before it.
    ArchiveOptions options;
    // 4 signature bytes and 18 zeros make a full 22-byte record that announces no entries and ends
    // exactly at the end of the file.
    options.comment = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    ASSERT_NE(open(buildArchive({file("a.txt", "x")}, options).bytes), nullptr);
    // The real record announces one entry, so a count of 0 shows which of the two was used.
    EXPECT_EQ(count(), 0);
}

TEST_F(Reader, ArchiveBehindAPrefixListsCorrectly)
{
    ArchiveOptions options;
    // The noise moves the records 100 bytes back in the file; names and the sizes 1, 11 and 21
    // must come out as they would without it.
    options.prefix = noise(100);
    ASSERT_NE(open(buildArchive(numberedEntries(3), options).bytes), nullptr);
    ASSERT_EQ(count(), 3);
    for (int i = 0; i < 3; ++i) {
        const UnzipEntry e = item(i);
        EXPECT_EQ(e.number, i);
        EXPECT_EQ(utf8(e.path), "file" + std::to_string(i) + ".txt");
        EXPECT_EQ(e.size, static_cast<std::uint32_t>(i * 10 + 1));
    }
}

TEST_F(Reader, RejectsBadArgumentsAndHandles)
{
    ASSERT_NE(open(buildArchive(numberedEntries(3)).bytes), nullptr);
    UnzipEntry entry;
    // Filled with junk first, so the zeros checked below show that a failed call clears the record
    // instead of leaving old values in it.
    entry.number = 99;
    entry.size = 99;
    // -1 is the one negative index with a meaning here, and -2 must not be taken for it. With
    // three entries, 3 is the first index past the end.
    EXPECT_EQ(UnzipGetItem(m_zip, -2, &entry), UZR_BAD_ARGUMENT);
    EXPECT_EQ(entry.number, 0);
    EXPECT_EQ(entry.size, 0u);
    EXPECT_EQ(UnzipGetItem(m_zip, 3, &entry), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipGetItem(m_zip, 0, nullptr), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipItem(m_zip, 3, u"x"), UZR_BAD_ARGUMENT);
    // Extraction has no use for -1: that index is a query for UnzipGetItem alone.
    EXPECT_EQ(UnzipItem(m_zip, -1, u"x"), UZR_BAD_ARGUMENT);

    EXPECT_EQ(UnzipGetItem(nullptr, 0, &entry), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipSetBaseDir(nullptr, u"x"), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipItem(nullptr, 0, u"x"), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipClose(nullptr), UZR_BAD_ARGUMENT);

    // Differs from the real handle in its first member but shares its reader. UnzipClose must
    // therefore refuse it before touching anything: the reader still belongs to m_zip, and the
    // struct itself lives on the stack.
    UnzipHandleData wrong{2, m_zip->reader};
    EXPECT_EQ(UnzipGetItem(&wrong, 0, &entry), UZR_WRONG_HANDLE);
    EXPECT_EQ(UnzipSetBaseDir(&wrong, u"x"), UZR_WRONG_HANDLE);
    EXPECT_EQ(UnzipItem(&wrong, 0, u"x"), UZR_WRONG_HANDLE);
    EXPECT_EQ(UnzipClose(&wrong), UZR_WRONG_HANDLE);

    // Neither an empty nor a null base folder is accepted.
    EXPECT_EQ(UnzipSetBaseDir(m_zip, u""), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipSetBaseDir(m_zip, nullptr), UZR_BAD_ARGUMENT);
    // The handle still works after all that.
    EXPECT_EQ(utf8(item(1).path), "file1.txt");
}

TEST_F(Reader, WalksBackwardsByRestartingAtTheFirstEntry)
{
    ASSERT_NE(open(buildArchive(numberedEntries(8)).bytes), nullptr);
    // The order 5, 2, 7, 0 mixes steps forward and back. Directory headers vary in length, so an
    // entry is found by walking from an earlier one, and going back needs a fresh start.
    EXPECT_EQ(utf8(item(5).path), "file5.txt");
    const UnzipEntry second = item(2);
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(utf8(second.path), "file2.txt");
    // 2 * 10 + 1: the size must belong to entry 2 as well, not be left over from entry 5.
    EXPECT_EQ(second.size, 21u);
    EXPECT_EQ(utf8(item(7).path), "file7.txt");
    EXPECT_EQ(utf8(item(0).path), "file0.txt");
}

TEST_F(Reader, AWalkBlockedByABrokenHeaderEndsWithAnError)
{
    BuiltArchive archive = buildArchive(numberedEntries(6));
    // Overwrites the signature of the fourth directory header. The archive must still open, as the
    // damage concerns the entries from there on.
    put32(archive.bytes, archive.directoryHeaders[3], 0x12345678);
    ASSERT_NE(open(archive.bytes), nullptr);
    item(3, UZR_READ_FAILED);
    // Entries 4 and 5 are intact themselves but lie behind the broken header, whose lengths would
    // be needed to find them.
    item(4, UZR_READ_FAILED);
    // A failed walk must not spoil the reader: the entries before the break stay readable
    // afterwards, here and again after the failure at 5.
    EXPECT_EQ(utf8(item(2).path), "file2.txt");
    item(5, UZR_READ_FAILED);
    EXPECT_EQ(utf8(item(1).path), "file1.txt");

    // More entries announced than the directory holds.
    ArchiveOptions options;
    // Both counts are raised together, since counts that differ would already be refused at open.
    options.entriesHere = 5;
    options.entriesTotal = 5;
    ASSERT_NE(open(buildArchive(numberedEntries(3), options).bytes), nullptr);
    EXPECT_EQ(count(), 5);
    EXPECT_EQ(utf8(item(2).path), "file2.txt");
    item(3, UZR_READ_FAILED);
    item(4, UZR_READ_FAILED);
}

TEST_F(Reader, SanitisesNamesSoTheyStayBelowTheBase)
{
    // The rules these pairs fix: a drive and leading separators go, and everything up to the last
    // ".." part is dropped, not resolved, so "a/b/../c" becomes "c" and not "a/c". Both slashes
    // separate parts, also when mixed. Dots inside a longer part, as in "..x" or "x..", and a
    // leading "./" are left alone.
    const struct {
        const char *stored;
        const char *sanitised;
    } cases[] = {
        {"C:\\x\\y.txt", "x\\y.txt"},
        {"\\\\server\\s\\f", "server\\s\\f"},
        {"/../../etc/f", "etc/f"},
        {"../up.txt", "up.txt"},
        {"/x/../../y", "y"},
        {"a/b/../c", "c"},
        {"..\\..\\w", "w"},
        {"a\\..\\b/../c", "c"},
        {"a/..\\b", "b"},
        {"a\\../b", "b"},
        {"d:/e:/f", "f"},
        {"plain/path.txt", "plain/path.txt"},
        {"dir..name/..x/x..", "dir..name/..x/x.."},
        {"./a", "./a"},
    };
    // Built in the order of the table, so that entry i can be compared with cases[i].
    std::vector<TestEntry> entries;
    for (const auto &c : cases)
        entries.push_back(file(c.stored, "x"));
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        EXPECT_EQ(utf8(item(i).path), cases[i].sanitised) << cases[i].stored;
}

TEST_F(Reader, DecodesEveryNameAsUtf8)
{
    // The third name has an explicit length of 13 (5 + 1 + 7), as a plain literal would end at its
    // NUL byte.
    std::vector<TestEntry> entries = {
        file("中文/文件.txt", "x"),
        file("\xd6\xd0\xce\xc4.txt", "x"), // another code page, no UTF-8 flag
        file(std::string("a.txt\0../../b", 13), "x"),
        file("\xf0\x9f\x98\x80.txt", "x"),
    };
    // Bit 11 marks the name as UTF-8. The last entry lacks it and must still be decoded in the
    // same way.
    entries[0].flags = 0x0800;
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    EXPECT_EQ(std::u16string(item(0).path), u"中文/文件.txt");
    // Each of the four bytes that are not valid UTF-8 becomes one replacement character; the ASCII
    // ending survives.
    EXPECT_EQ(std::u16string(item(1).path), u"\uFFFD\uFFFD\uFFFD\uFFFD.txt");
    EXPECT_EQ(std::u16string(item(2).path), u"a.txt") << "the name ends at a NUL byte";
    // This character lies outside the basic plane and takes two UTF-16 units.
    EXPECT_EQ(std::u16string(item(3).path), u"\U0001F600.txt");
}

TEST_F(Reader, RefusesNamesThatDoNotFitTheRecord)
{
    // 259 units are the longest name accepted; one more is refused.
    const std::string fits(259, 'n');
    // This name and the next share their first 259 characters. Cut to fit they would become the
    // same path, and one file would overwrite the other; hence the refusal.
    const std::string longer = std::string(259, 'n') + "1";
    const std::string longerStill = std::string(259, 'n') + "2";
    // 305 bytes as stored, but 5 once the leading slashes are gone: the limit applies to the
    // sanitised name.
    const std::string longButShortAfterSanitising = std::string(300, '/') + "short";
    std::string wide;
    for (int i = 0; i < 259; ++i)
        wide += "文"; // 777 bytes, 259 UTF-16 units: fits
    ASSERT_NE(open(buildArchive({file(fits, "x"), file(longer, "x"),
                                 file(longerStill, "x"),
                                 file(longButShortAfterSanitising, "x"),
                                 file(wide, "x")})
                       .bytes),
              nullptr);
    EXPECT_EQ(utf8(item(0).path), fits);
    // A name that is too long costs that entry alone; the ones after it are still read.
    item(1, UZR_BAD_ARCHIVE);
    item(2, UZR_BAD_ARCHIVE);
    EXPECT_EQ(utf8(item(3).path), "short");
    EXPECT_EQ(utf8(item(4).path), wide);
}

TEST_F(Reader, MapsUnixAndDosAttributes)
{
    // The high byte of madeBy names the host system. For Unix hosts (3 and 19) the mode sits in
    // the upper 16 bits: a directory gives 0x10, a mode without write permission gives read-only
    // 0x01, and archive 0x20 is set in each case, so 0100444 becomes 0x21. For the other hosts the
    // low DOS bits are taken through the mask 0x37, which turns 0xFF into 0x37 by dropping 0x08,
    // 0x40 and 0x80.
    const struct {
        std::uint16_t madeBy;
        std::uint32_t external;
        std::uint32_t attributes;
    } cases[] = {
        {kMadeOnUnix, 0100444u << 16, 0x21},
        {kMadeOnUnix, (040755u << 16) | 0x10, 0x30},
        {kMadeOnUnix, 040755u << 16, 0x30},
        {kMadeOnUnix, 0100644u << 16, 0x20},
        {kMadeOnUnix, 0x10, 0x21}, // no mode: read-only, the DOS bits are not looked at
        {(19 << 8) | 20, 0100755u << 16, 0x20},
        {kMadeOnDos, 0x22, 0x22},
        {kMadeOnDos, 0x01, 0x01},
        {kMadeOnDos, 0x10, 0x10},
        {kMadeOnDos, 0xFF, 0x37},
        {(11 << 8) | 20, 0x27, 0x27},
        {(14 << 8) | 20, 0x04, 0x04},
        {(7 << 8) | 20, 0x02, 0x02},
    };
    std::vector<TestEntry> entries;
    for (const auto &c : cases) {
        // The size before the push is the index, so the names run e0, e1 and so on.
        TestEntry e = file("e" + std::to_string(entries.size()), "x");
        e.versionMadeBy = c.madeBy;
        e.externalAttributes = c.external;
        entries.push_back(e);
    }
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        EXPECT_EQ(item(i).attributes, cases[i].attributes) << "case " << i;
}

TEST_F(Reader, TakesTimesFromDosFieldsAndTheExtendedTimestamp)
{
    // Three different moments, so that a swap of the write, access and creation times would show.
    const std::int32_t modified = 1700000000;
    const std::int32_t accessed = 1700000100;
    const std::int32_t created = 1600000000;
    std::vector<TestEntry> entries(6);
    entries[0].name = "dos-only";
    entries[1].name = "ut-write-only";
    entries[1].localExtra = extendedTimestamp(1, {modified});
    entries[2].name = "ut-all-after-other-block";
    // The first block has another id and 3 bytes of data; the reader must step over it by its size
    // to reach the timestamp. The length 7 is given because the literal contains a NUL byte.
    entries[2].localExtra = std::string("\x75\x78\x03\x00\x01\x02\x03", 7)
                            + extendedTimestamp(7, {modified, accessed, created});
    entries[3].name = "ut-cut-short";
    // The time that is there is used, and the two that are missing fall back to the DOS time.
    entries[3].localExtra = extendedTimestamp(7, {modified}); // flags announce three
    entries[4].name = "ut-in-central-header-only";
    entries[4].centralExtra = extendedTimestamp(1, {modified});
    entries[5].name = "invalid-dos-date";
    // Zero means month 0 and day 0, which is no date.
    entries[5].dosDateTime = 0;
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);

    // The DOS date and time a TestEntry has when a test does not set one. It stands in for each
    // time that no extra field supplies.
    const std::uint64_t noon = localFileTime(2025, 4, 15, 12, 0, 0);
    const UnzipEntry dos = item(0);
    EXPECT_EQ(dos.writeTime, noon);
    EXPECT_EQ(dos.accessTime, noon);
    EXPECT_EQ(dos.creationTime, noon);

    const UnzipEntry writeOnly = item(1);
    EXPECT_EQ(writeOnly.writeTime, fileTimeOfUnix(modified));
    EXPECT_EQ(writeOnly.accessTime, noon);
    EXPECT_EQ(writeOnly.creationTime, noon);

    const UnzipEntry all = item(2);
    EXPECT_EQ(all.writeTime, fileTimeOfUnix(modified));
    EXPECT_EQ(all.accessTime, fileTimeOfUnix(accessed));
    EXPECT_EQ(all.creationTime, fileTimeOfUnix(created));

    const UnzipEntry cut = item(3);
    EXPECT_EQ(cut.writeTime, fileTimeOfUnix(modified));
    EXPECT_EQ(cut.accessTime, noon);
    EXPECT_EQ(cut.creationTime, noon);

    EXPECT_EQ(item(4).writeTime, fileTimeOfUnix(modified));

    const UnzipEntry invalid = item(5);
    // An invalid date gives 0, not some normalised date.
    EXPECT_EQ(invalid.writeTime, 0u);
    EXPECT_EQ(invalid.accessTime, 0u);
}

// Exact UTC times win over the DOS local time: the extended timestamp,
// then the NTFS field, then the old Unix field; in each, the local
// header's block before the directory header's.
TEST_F(Reader, TakesExactTimesFromTheBestExtraField)
{
    // Odd seconds, which DOS times cannot express in their two-second steps: a match cannot come
    // from the DOS field by chance.
    const std::int32_t t1 = 1700000001, t2 = 1700000003, t3 = 1600000005;
    const std::uint64_t subSecond = 1234567; // NTFS keeps 100-ns units
    // A block with user and group ids but no times, placed before the block that counts so that it
    // has to be skipped.
    const std::string uid = extraBlock(0x7875, std::string("\x01\x04\xe8\x03\0\0\x04\xe8\x03\0\0", 11));
    // Laid out like the NTFS field: 4 reserved bytes, then a tag, a size of 0x18 = 24 and as many
    // bytes as three times need. The tag is 2 rather than 1, so they must not be read as times.
    const std::string otherNtfsTag =
        std::string(4, '\0') + std::string("\x02\x00\x18\x00", 4) + std::string(24, 1);
    // Whole seconds in the order written, accessed, created.
    auto ntfs = [](std::int32_t m, std::int32_t a, std::int32_t c) {
        return ntfsTimes(fileTimeOfUnix(m), fileTimeOfUnix(a), fileTimeOfUnix(c));
    };
    // The choice is made for each time separately: with an extended timestamp that holds only t1
    // next to an NTFS field, the write time is t1 and the other two come from NTFS. The old Unix
    // field has its access time first and no creation time, so that one stays at the DOS value. A
    // zero or out-of-range NTFS time counts as absent. In the last row the block claims 255 bytes
    // where 20 follow.
    const struct {
        const char *what;
        std::string localExtra;
        std::string centralExtra;
        std::int64_t write, access, creation; // 0: the DOS time
        std::uint64_t writeExtra;             // beyond whole seconds
    } cases[] = {
        {"NTFS in the directory header", "",
         uid + ntfsTimes(fileTimeOfUnix(t1) + subSecond, fileTimeOfUnix(t2), fileTimeOfUnix(t3)), t1, t2, t3,
         subSecond},
        {"NTFS in the local header", ntfs(t1, t2, t3), "", t1, t2, t3, 0},
        {"old Unix in the local header", uid + oldUnixTimes(t2, t1), "", t1, t2, 0, 0},
        {"old Unix in the directory header", "", oldUnixTimes(t2, t1), t1, t2, 0, 0},
        {"extended timestamp before NTFS", ntfs(t3, t3, t3), extendedTimestamp(1, {t1}), t1, t3, t3, 0},
        {"NTFS before old Unix", oldUnixTimes(t3, t3), ntfsTimes(fileTimeOfUnix(t1), fileTimeOfUnix(t2), 0),
         t1, t2, 0, 0},
        {"the local extended timestamp before the directory's", extendedTimestamp(3, {t1, t2}),
         extendedTimestamp(1, {t3}), t1, t2, 0, 0},
        // The directory's block announces the access time but holds only
        // the modification time; the bytes after it are another block's.
        {"a block ends at its own size", "", extendedTimestamp(3, {t1}) + oldUnixTimes(t2, 0), t1, t2, 0, 0},
        {"NTFS times out of range or in another tag are not taken", extraBlock(0x000a, otherNtfsTag),
         ntfsTimes(~0ULL, 0, 0), 0, 0, 0, 0},
        {"a block whose size runs past the field", std::string("\x0a\x00\xff\x00", 4) + std::string(20, 2),
         "", 0, 0, 0, 0},
    };
    std::vector<TestEntry> entries;
    for (const auto &c : cases) {
        TestEntry e = file(c.what, "x");
        e.localExtra = c.localExtra;
        e.centralExtra = c.centralExtra;
        entries.push_back(e);
    }
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    const std::uint64_t noon = localFileTime(2025, 4, 15, 12, 0, 0);
    // 0 in the table stands for the DOS fallback. The extra units apply to the write time alone.
    auto expected = [&](std::int64_t seconds, std::uint64_t extra) {
        return seconds == 0 ? noon : fileTimeOfUnix(seconds) + extra;
    };
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const UnzipEntry e = item(i);
        EXPECT_EQ(e.writeTime, expected(cases[i].write, cases[i].writeExtra)) << cases[i].what;
        EXPECT_EQ(e.accessTime, expected(cases[i].access, 0)) << cases[i].what;
        EXPECT_EQ(e.creationTime, expected(cases[i].creation, 0)) << cases[i].what;
    }
}

TEST_F(Reader, ChecksTheLocalHeaderAgainstTheDirectory)
{
    // Six entries with one deviation each; they differ in name, so the results can be told apart.
    std::vector<TestEntry> entries(6);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "e" + std::to_string(i);
        entries[i].data = "payload";
    }
    entries[0].method = 12;          // not stored or deflated
    entries[1].localMethod = 0;      // local method differs
    entries[2].localCrc = 0xDEADBEEF; // local CRC differs
    entries[3].localCrc = 0xDEADBEEF; // ... but bit 3 waives it
    // With bit 3 set the CRC and sizes follow the data, so the values in the local header need not
    // match the directory.
    entries[3].flags = 0x0008;
    // 4: local signature broken, 5: local name length differs (patched below)
    BuiltArchive archive = buildArchive(entries);
    // Off by one from the real signature 0x04034b50.
    put32(archive.bytes, archive.localHeaders[4], 0x04034b51);
    // The name length lies 26 bytes into the local header. "e5" has 2 bytes, and the header now
    // claims 3.
    put16(archive.bytes, archive.localHeaders[5] + 26, 3);
    // These contradictions do not stop the archive from opening; they show when the entry is asked
    // for.
    ASSERT_NE(open(archive.bytes), nullptr);
    item(0, UZR_BAD_ARCHIVE);
    item(1, UZR_BAD_ARCHIVE);
    item(2, UZR_BAD_ARCHIVE);
    // A good entry between bad ones is still served.
    EXPECT_EQ(utf8(item(3).path), "e3");
    item(4, UZR_BAD_ARCHIVE);
    item(5, UZR_BAD_ARCHIVE);
    // Extraction refuses the entry too, so a caller cannot get past the check by skipping
    // UnzipGetItem's result.
    EXPECT_EQ(UnzipItem(m_zip, 0, u"e0"), UZR_BAD_ARCHIVE);
}

// Where every entry's bytes lie is checked at open: the data of one entry
// overlapping another's, or the central directory, is a damaged archive
// (a zip bomb unpacks one block many times over).
TEST_F(Reader, RefusesEntriesWhoseDataOverlap)
{
    const std::vector<TestEntry> three = numberedEntries(3);
    // Two entries on one local header whose bit 3 waives the comparison of
    // sizes and CRC.
    std::vector<TestEntry> waived = {file("a0", "hello"), file("a1", "another text")};
    waived[0].flags = 0x0008;
    BuiltArchive sameOffset = buildArchive(waived);
    // The local header offset lies 42 bytes into a directory header.
    put32(sameOffset.bytes, sameOffset.directoryHeaders[1] + 42,
          static_cast<std::uint32_t>(sameOffset.localHeaders[0]));
    // The second entry's local header inside the first one's data.
    std::vector<TestEntry> quoted = {file("outer", std::string(200, 'q')), file("inner", "x")};
    quoted[0].method = 0;
    BuiltArchive headerInData = buildArchive(quoted);
    // The outer entry holds 200 bytes, and the inner one's local header follows them directly.
    // Claiming 400 makes the outer data cover that header. Compressed and full size are changed in
    // both headers, so that they agree with each other and with a stored entry, and the overlap is
    // what remains to be found.
    put32(headerInData.bytes, headerInData.directoryHeaders[0] + 20, 400); // compressed size
    put32(headerInData.bytes, headerInData.localHeaders[0] + 18, 400);
    put32(headerInData.bytes, headerInData.directoryHeaders[0] + 24, 400);
    put32(headerInData.bytes, headerInData.localHeaders[0] + 22, 400);
    BuiltArchive intoDirectory = buildArchive(three);
    // The distance from the third local header to the directory. The data starts at least 39 bytes
    // after that header begins (30 fixed and 9 of name), so a size of this length runs into the
    // directory by as much.
    const std::uint32_t reach = static_cast<std::uint32_t>(intoDirectory.directoryHeaders[0]
                                                          - intoDirectory.localHeaders[2]);
    put32(intoDirectory.bytes, intoDirectory.directoryHeaders[2] + 20, reach);
    put32(intoDirectory.bytes, intoDirectory.localHeaders[2] + 18, reach);
    std::vector<TestEntry> pastTheEnd = three;
    pastTheEnd[1].compressedSize = 0x7FFFFFFF;
    BuiltArchive extraPastDirectory = buildArchive(three);
    // The length of the local extra field lies 28 bytes into the header. The directory does not
    // repeat it, so the start of the data is known only after reading the local header.
    put16(extraPastDirectory.bytes, extraPastDirectory.localHeaders[2] + 28, 60000);
    ArchiveOptions prefixed;
    prefixed.prefix = noise(300);

    // The last two cases guard against a check that is too strict: entries that merely touch must
    // open, with and without a prefix.
    const struct {
        const char *what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"forty entries over one block", buildArchive(entriesOverOneBlock(40, 100000)).bytes, false},
        {"two entries at one offset", sameOffset.bytes, false},
        {"a local header inside another entry's data", headerInData.bytes, false},
        {"data running into the central directory", intoDirectory.bytes, false},
        {"data running past the end of the file", buildArchive(pastTheEnd).bytes, false},
        {"a local extra field reaching past the central directory", extraPastDirectory.bytes, false},
        {"entries side by side", buildArchive(three).bytes, true},
        {"entries side by side behind a prefix", buildArchive(three, prefixed).bytes, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(open(c.bytes) != nullptr, c.opens) << c.what;
}

TEST_F(Reader, TotalSizeIsWhatTheDirectoryDeclares)
{
    std::vector<TestEntry> entries = numberedEntries(4);
    // The entry really holds 31 bytes; the sum must use the declared figure without unpacking.
    entries[3].uncompressedSize = 4000000000u; // declared, whatever the data holds
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    std::uint64_t total = 0;
    EXPECT_EQ(UnzipGetTotalSize(m_zip, &total), UZR_OK);
    // 4,000,000,033, which no longer fits a signed 32-bit integer.
    EXPECT_EQ(total, 1u + 11u + 21u + 4000000000u);
    EXPECT_EQ(UnzipGetTotalSize(m_zip, nullptr), UZR_BAD_ARGUMENT);
    EXPECT_EQ(UnzipGetTotalSize(nullptr, &total), UZR_BAD_ARGUMENT);
}

// An archive in a file that is already open: read through that handle
// alone, which stays open and the caller's, whatever its position; two
// readers share one file.
TEST_F(Reader, OpensAnArchiveFromAnOpenFile)
{
    namespace platform = velmor::platform;
    const auto path = m_dir / "shared.zip";
    writeBytes(path, buildArchive(numberedEntries(5)).bytes);
    const platform::FileHandle file = platform::openForReading(u16(path).c_str());
    ASSERT_NE(file, platform::kInvalidFile);
    // Leaves the position at 7, where no archive starts, so opening must not rely on it.
    ASSERT_TRUE(platform::seekFile(file, 7, platform::SeekOrigin::Begin, nullptr));

    UnzipHandle first = UnzipOpenFile(file, nullptr);
    UnzipHandle second = UnzipOpenFile(file, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    UnzipEntry a;
    UnzipEntry b;
    // The readers take turns and move in opposite directions: the first asks for 4, 0, 3, 1 while
    // the second asks for 0, 4, 1, 3. A reader that trusted the shared file position would pick up
    // the other's.
    for (int i : {4, 0, 3, 1}) {
        ASSERT_EQ(UnzipGetItem(first, i, &a), UZR_OK);
        ASSERT_EQ(UnzipGetItem(second, 4 - i, &b), UZR_OK);
        EXPECT_EQ(utf8(a.path), "file" + std::to_string(i) + ".txt");
        EXPECT_EQ(utf8(b.path), "file" + std::to_string(4 - i) + ".txt");
    }
    // The base folder belongs to the reader, not to the file: the same entry must land in two
    // places.
    EXPECT_EQ(UnzipSetBaseDir(first, u16(m_dir / "one").c_str()), UZR_OK);
    EXPECT_EQ(UnzipSetBaseDir(second, u16(m_dir / "two").c_str()), UZR_OK);
    ASSERT_EQ(UnzipGetItem(first, 4, &a), UZR_OK);
    ASSERT_EQ(UnzipGetItem(second, 4, &b), UZR_OK);
    EXPECT_EQ(UnzipItem(first, 4, a.path), UZR_OK);
    EXPECT_EQ(UnzipItem(second, 4, b.path), UZR_OK);
    // Entry 4 has 4 * 10 + 1 = 41 bytes.
    EXPECT_EQ(readBytes(m_dir / "one" / "file4.txt"), std::string(41, 'e'));
    EXPECT_EQ(readBytes(m_dir / "two" / "file4.txt"), std::string(41, 'e'));
    EXPECT_EQ(UnzipClose(first), UZR_OK);
    EXPECT_EQ(UnzipClose(second), UZR_OK);

    // Still open.
    char head[2] = {};
    std::uint32_t got = 0;
    // Reading works after both readers are closed, so neither closed the file; "PK" starts the
    // first local header.
    EXPECT_TRUE(platform::readFileAt(file, 0, head, 2, &got));
    EXPECT_EQ(std::string(head, got), "PK");
    // The test opened this file and has to close it.
    platform::closeFile(file);

    EXPECT_EQ(UnzipOpenFile(platform::kInvalidFile, nullptr), nullptr);
}

TEST_F(Reader, ReportsEntryCountsUpTo65535)
{
    // The largest number a 16-bit count field can hold. ZIP64 archives also use that value as a
    // marker, but here it is the true count.
    std::vector<TestEntry> entries(65535);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = std::to_string(i);
        // The entries are empty, so there is nothing to deflate.
        entries[i].method = 0;
    }
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    ASSERT_EQ(count(), 65535);
    // The last entry first, then back to the first: the walk has to pass through the whole
    // directory and start over.
    EXPECT_EQ(utf8(item(65534).path), "65534");
    EXPECT_EQ(utf8(item(0).path), "0");
}

} // namespace
