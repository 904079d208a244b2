// Zip64: the end records, the extended information fields of both headers,
// more than 65,535 entries, and damaged or hostile Zip64 records.
#include "unzip.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// Owns one archive at a time: open() writes the given bytes to a file in m_dir and keeps the
// handle in m_zip, which count() and extract() then use, so both need an open() that succeeded.
class Zip64 : public ::testing::Test
{
protected:
    // Runs before m_dir is destroyed, so no handle is left on a file in that directory by then.
    void TearDown() override { close(); }

    void close()
    {
        if (m_zip != nullptr) {
            // EXPECT, not ASSERT: a failed close must still reach the reset below, or the same
            // handle would be closed again by the next open() or TearDown().
            EXPECT_EQ(UnzipClose(m_zip), UZR_OK);
        }
        m_zip = nullptr;
    }

    // Returns null when the archive is refused, without a test failure of its own, since several
    // tests expect just that. The base directory is set only on a real handle.
    UnzipHandle open(const std::string &bytes)
    {
        close(); // Windows: the open archive cannot be rewritten
        const auto file = m_dir / "archive.zip";
        writeBytes(file, bytes);
        m_zip = UnzipOpen(u16(file).c_str(), nullptr);
        if (m_zip != nullptr) {
            EXPECT_EQ(UnzipSetBaseDir(m_zip, u16(out()).c_str()), UZR_OK);
        }
        return m_zip;
    }

    int count()
    {
        UnzipEntry entry;
        // Index -1 asks about the archive as a whole; number is then the entry count.
        EXPECT_EQ(UnzipGetItem(m_zip, -1, &entry), UZR_OK);
        return entry.number;
    }

    UnzipResult extract(int index)
    {
        UnzipEntry entry;
        // The listing comes first because it fills entry.path, the target for extraction. A
        // failure from either step is returned, so the caller cannot tell which one refused the
        // entry.
        const UnzipResult result = UnzipGetItem(m_zip, index, &entry);
        return result != UZR_OK ? result : UnzipItem(m_zip, index, entry.path);
    }

    fs::path out() const { return m_dir / "out"; }

    TempDir m_dir;
    UnzipHandle m_zip = nullptr;
};

std::vector<TestEntry> someEntries()
{
    std::vector<TestEntry> entries = {file("first.txt", "first entry"),
                                      file("dir/stored.bin", noise(40000, 3)),
                                      file("dir/deflated.txt", std::string(70000, 'z')),
                                      file("empty", "")};
    // Index 1 is dir/stored.bin: stored, its packed size is 40000, the same as its real one. Keep
    // the index in step with the list above.
    entries[1].method = 0;
    return entries;
}

// Every entry must list with its real sizes and extract to its bytes.
void expectAllExtract(UnzipHandle zip, const std::vector<TestEntry> &entries, const fs::path &out,
                      const std::string &what)
{
    UnzipEntry entry;
    // A failed ASSERT only leaves this helper. The calling test goes on with its next statement,
    // so cleanup after the call still happens.
    ASSERT_EQ(UnzipGetItem(zip, -1, &entry), UZR_OK);
    ASSERT_EQ(entry.number, static_cast<int>(entries.size())) << what;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        ASSERT_EQ(UnzipGetItem(zip, i, &entry), UZR_OK) << what << ": " << entries[i].name;
        EXPECT_EQ(utf8(entry.path), entries[i].name) << what;
        EXPECT_EQ(entry.size, entries[i].data.size()) << what << ": " << entries[i].name;
        // The expected packed size comes from compressing the data again, so this holds only while
        // the archive builder packs with deflateRaw too.
        EXPECT_EQ(entry.packedSize,
                  entries[i].method == 8 ? deflateRaw(entries[i].data).size() : entries[i].data.size())
            << what << ": " << entries[i].name;
        ASSERT_EQ(UnzipItem(zip, i, entry.path), UZR_OK) << what << ": " << entries[i].name;
        EXPECT_EQ(readBytes(out / fs::u8path(entries[i].name)), entries[i].data) << what;
    }
}

TEST_F(Zip64, ReadsTheRecordsThatZip64WritersMake)
{
    const std::vector<TestEntry> plain = someEntries();
    std::vector<TestEntry> allZip64;
    std::vector<TestEntry> localOnly;        // a writer that always starts with Zip64
    std::vector<TestEntry> uncompressedOnly; // a writer that moves only what it must
    std::vector<TestEntry> streamed;         // sizes follow the data; the local block holds zeros
    // Each variant holds the same names and data as plain, so one expected list serves for all the
    // cases.
    for (const TestEntry &e : plain) {
        allZip64.push_back(zip64(e));
        TestEntry local = e;
        local.zip64Local = true;
        localOnly.push_back(local);
        TestEntry some = e;
        some.zip64Local = true;
        // The central block then carries one 8-byte value; the packed size and the offset stay in
        // the ordinary 32-bit fields.
        some.zip64Central = kZip64Uncompressed;
        uncompressedOnly.push_back(some);
        TestEntry stream = e;
        // Bit 3 says that CRC and sizes follow the data in a descriptor. The reader has to take
        // them from the central directory, as the zeros set below would otherwise look like a
        // mismatch.
        stream.flags = 0x0008;
        stream.zip64Local = true;
        stream.localZip64 = zip64Block({0, 0});
        stream.localCrc = 0;
        streamed.push_back(stream);
    }
    Zip64EndOptions ownValues;
    ownValues.sentinels = false;
    Zip64EndOptions extensible;
    extensible.extensibleData = noise(30, 4);
    ArchiveOptions prefixed;
    prefixed.prefix = noise(100, 5);

    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"every field in Zip64", buildArchive(allZip64, {}, Zip64EndOptions()).bytes},
        {"Zip64 end records only", buildArchive(plain, {}, Zip64EndOptions()).bytes},
        {"end record keeps its own values", buildArchive(allZip64, {}, ownValues).bytes},
        {"extensible data in the Zip64 end record", buildArchive(allZip64, {}, extensible).bytes},
        {"bytes in front of the zip data", buildArchive(allZip64, prefixed, Zip64EndOptions()).bytes},
        {"Zip64 in local headers only", buildArchive(localOnly).bytes},
        {"only the uncompressed size moved", buildArchive(uncompressedOnly, {}, Zip64EndOptions()).bytes},
        {"data descriptors, zeros in the local block", buildArchive(streamed).bytes},
    };
    for (const auto &c : cases) {
        ASSERT_NE(open(c.bytes), nullptr) << c.what;
        expectAllExtract(m_zip, plain, out(), c.what);
        // Close before removing the output, then start the next case from an empty folder: a file
        // left by the last case would have the right bytes and hide a failed extraction.
        close();
        fs::remove_all(out());
    }
}

TEST_F(Zip64, ListsAndExtractsMoreThan65535Entries)
{
    // 70000 does not fit the 16-bit count of the classic end record, which ends at 65535.
    std::vector<TestEntry> entries(70000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f/" + std::to_string(i);
        // The content depends on the index: entry 65536 holds "458752". A reader that cut the
        // index to 16 bits would deliver entry 0 with "0" instead.
        entries[i].data = std::to_string(i * 7);
        entries[i].method = 0;
    }
    const BuiltArchive archive = buildArchive(entries);
    // No Zip64 options were passed, so this makes sure that the builder added the records by
    // itself and the test exercises them.
    ASSERT_NE(archive.zip64EndRecord, 0u);
    ASSERT_NE(open(archive.bytes), nullptr);
    ASSERT_EQ(count(), 70000);
    // First, last, and the three indexes around the 16-bit limit.
    for (int i : {0, 65534, 65535, 65536, 69999}) {
        EXPECT_EQ(extract(i), UZR_OK) << i;
        EXPECT_EQ(readBytes(out() / "f" / std::to_string(i)), std::to_string(i * 7));
    }
    UnzipEntry entry;
    // Valid indexes are 0 to 69999; the count itself is already one too far.
    EXPECT_EQ(UnzipGetItem(m_zip, 70000, &entry), UZR_BAD_ARGUMENT);
}

TEST_F(Zip64, ReportsSizesBeyondFourGibibytes)
{
    // Only declared: the deflated data ends long before, which shows when
    // it is extracted, never as an allocation of the declared size.
    const std::uint64_t huge = 5000000000ULL;
    TestEntry e = file("huge.bin", std::string(1000, 'h'));
    const std::uint64_t packed = deflateRaw(e.data).size();
    // The local block carries both sizes, as the format demands there, while the central one moves
    // only the size that needs it. Hence two values in one block and one in the other.
    e.zip64Local = true;
    e.zip64Central = kZip64Uncompressed;
    e.localZip64 = zip64Block({huge, packed});
    e.centralZip64 = zip64Block({huge});
    ASSERT_NE(open(buildArchive({e, file("after.txt", "after")}).bytes), nullptr);
    UnzipEntry entry;
    ASSERT_EQ(UnzipGetItem(m_zip, 0, &entry), UZR_OK);
    // A size cut to 32 bits would show as 705032704.
    EXPECT_EQ(entry.size, huge);
    EXPECT_EQ(entry.packedSize, packed);
    EXPECT_EQ(UnzipItem(m_zip, 0, entry.path), UZR_DECOMPRESS_FAILED);
    // The failed entry must leave the handle usable for the next one.
    EXPECT_EQ(extract(1), UZR_OK);
}

TEST_F(Zip64, RefusesInconsistentEndRecords)
{
    const std::vector<TestEntry> entries = {zip64(file("a.txt", "alpha")), zip64(file("b.txt", "beta"))};
    // Starts from consistent options and applies one change, so a refusal can be traced to that
    // change. The parameter is a plain function pointer: the lambdas passed in cannot capture.
    auto built = [&](void (*change)(Zip64EndOptions &)) {
        Zip64EndOptions options;
        change(options);
        return buildArchive(entries, {}, options).bytes;
    };
    std::string recordOutsideTheFile = built([](Zip64EndOptions &o) { o.locatorOffset = 1u << 30; });
    // Offset 0 is inside the file, but the first local header is there, so the record's signature
    // must be checked and not just the range.
    std::string recordNotThere = built([](Zip64EndOptions &o) { o.locatorOffset = 0; });
    // The offset is 2^64 - 11. Adding the record's 56 bytes wraps to 45, which a check of offset +
    // length against the file size would accept.
    std::string locatorBeyondTheEnd = built([](Zip64EndOptions &o) { o.locatorOffset = ~0ULL - 10; });

    // The record size leaves out the signature and the size field itself, 12 of the 56 fixed
    // bytes. The least valid value is therefore 44, and the 40 used below is too short.
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"locator points outside the file", recordOutsideTheFile},
        {"locator points at no record", recordNotThere},
        {"locator offset wraps around", locatorBeyondTheEnd},
        {"locator on disk 1", built([](Zip64EndOptions &o) { o.locatorDisk = 1; })},
        {"two disks", built([](Zip64EndOptions &o) { o.totalDisks = 2; })},
        {"record on disk 1", built([](Zip64EndOptions &o) { o.thisDisk = 1; })},
        {"directory on disk 1", built([](Zip64EndOptions &o) { o.directoryDisk = 1; })},
        {"record shorter than its fixed part", built([](Zip64EndOptions &o) { o.recordSize = 40; })},
        {"record larger than the file", built([](Zip64EndOptions &o) { o.recordSize = 1ULL << 62; })},
        {"entry counts differ", built([](Zip64EndOptions &o) { o.entriesTotal = 3; })},
        {"more entries than the directory holds", built([](Zip64EndOptions &o) {
             // Both counts change together, or the case would only repeat the one where they
             // differ.
             o.entriesHere = o.entriesTotal = 1000000;
         })},
        {"an entry count of 2^40", built([](Zip64EndOptions &o) {
             // The low 32 bits of 2^40 are zero, so a truncated count would pass for an empty
             // archive.
             o.entriesHere = o.entriesTotal = 1ULL << 40;
         })},
        {"more entries than an index can count", built([](Zip64EndOptions &o) {
             // 0x80000000 is 2147483648, one more than the largest int, and entry indexes are
             // ints.
             o.entriesHere = o.entriesTotal = 0x80000000ULL;
         })},
        {"directory offset and size wrap around", built([](Zip64EndOptions &o) {
             // 2^64 - 16 plus 32 wraps to 16, again a harmless-looking end.
             o.directoryOffset = ~0ULL - 15;
             o.directorySize = 32;
         })},
        {"directory larger than the file", built([](Zip64EndOptions &o) { o.directorySize = 1ULL << 40; })},
        {"directory runs into the record", built([](Zip64EndOptions &o) { o.directorySize = 500; })},
        {"classic end record disagrees on the count", built([](Zip64EndOptions &o) {
             // Without sentinels the classic record states values of its own, so the two records
             // can contradict each other.
             o.sentinels = false;
             o.entriesHere = o.entriesTotal = 70000;
         })},
        {"classic end record disagrees on the offset", built([](Zip64EndOptions &o) {
             o.sentinels = false;
             // Offset 4 falls inside the first local header.
             o.directoryOffset = 4;
         })},
    };
    for (const auto &c : cases)
        EXPECT_EQ(open(c.bytes), nullptr) << c.what;

    // The classic record must tell the same story too.
    ArchiveOptions countDiffers;
    // Now the classic record is the wrong one: it says 1 where the Zip64 record counts both
    // entries.
    countDiffers.entriesHere = countDiffers.entriesTotal = 1;
    Zip64EndOptions ownValues;
    ownValues.sentinels = false;
    EXPECT_EQ(open(buildArchive(entries, countDiffers, ownValues).bytes), nullptr);
    // The same archive with consistent records opens.
    EXPECT_NE(open(built([](Zip64EndOptions &) {})), nullptr);
}

TEST_F(Zip64, RefusesEntriesWithInconsistentExtendedFields)
{
    // The number in each name is the entry's index. The patches by index and the loop further down
    // rely on the order of the add() calls.
    std::vector<TestEntry> entries;
    auto add = [&](TestEntry e) { entries.push_back(std::move(e)); };
    TestEntry e = zip64(file("0-no-central-block", "data"));
    e.centralZip64 = "";
    add(e);
    e = zip64(file("1-central-block-too-short", "data"));
    // Three fields were moved, but the block has only two values: the local header offset is
    // missing.
    e.centralZip64 = zip64Block({4, 4});
    add(e);
    e = zip64(file("2-central-block-runs-past-the-extra-field", "data"));
    // The cut removes the end of the block while its declared length stays at three values.
    e.centralZip64 = zip64Block({4, 4, 0}).substr(0, 20);
    add(e);
    e = zip64(file("3-no-local-block", "data"));
    e.localZip64 = "";
    add(e);
    e = zip64(file("4-local-sizes-disagree", "data"));
    // The packed size is 5 here and 4 in the central block; the data is stored, so 4 is right.
    e.localZip64 = zip64Block({4, 5});
    add(e);
    e = zip64(file("5-local-header-offset-beyond-the-file", "data"));
    e.centralZip64 = zip64Block({4, 4, 1ULL << 40});
    add(e);
    e = zip64(file("6-local-header-offset-wraps-around", "data"));
    // 2^64 - 3 plus the 30 fixed bytes of a local header wraps to 27, which lies inside the file.
    e.centralZip64 = zip64Block({4, 4, ~0ULL - 2});
    add(e);
    add(zip64(file("7-fine", "data")));
    for (auto &entry : entries)
        entry.method = 0;
    // Offsets that the builder cannot know yet: each entry's own.
    const BuiltArchive draft = buildArchive(entries);
    // Entries 3 and 4 need a correct central block, so that only their local fault is left to
    // find. Local headers lie in front of the directory, so changing central blocks does not move
    // them and the draft's offsets stay valid.
    entries[4].centralZip64 = zip64Block({4, 4, draft.localHeaders[4]});
    entries[3].centralZip64 = zip64Block({4, 4, draft.localHeaders[3]});
    // Damage confined to single entries must not keep the archive from opening; it shows when
    // those entries are used.
    ASSERT_NE(open(buildArchive(entries).bytes), nullptr);
    ASSERT_EQ(count(), 8);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(extract(i), UZR_BAD_ARCHIVE) << entries[i].name;
    EXPECT_EQ(extract(7), UZR_OK) << "entries after damaged ones stay reachable";
    EXPECT_EQ(readBytes(out() / "7-fine"), "data");

    // A compressed size that reaches beyond the file claims the bytes of
    // the entries behind it and the directory: the archive does not open.
    std::vector<TestEntry> beyond = {zip64(file("a-compressed-size-beyond-the-file", "data")),
                                     zip64(file("b-fine", "data"))};
    for (auto &entry : beyond)
        entry.method = 0;
    // Offset 0 is correct for the first entry, and the local block below repeats the same sizes,
    // so the reach of the data is the only fault.
    beyond[0].centralZip64 = zip64Block({4, 1ULL << 62, 0});
    beyond[0].localZip64 = zip64Block({4, 1ULL << 62});
    EXPECT_EQ(open(buildArchive(beyond).bytes), nullptr);
}

} // namespace
