// A real archive larger than 4 GiB: a stored entry larger than 4 GiB, and
// an entry and the central directory beyond 4 GiB. The archive is sparse
// where the file system allows; the extracted entry is written in full.
#include "unzip.h"

#include "largezip.h"
#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// The ULL suffix makes the shift and the sums built on it 64 bits wide, so 4 * kGiB does not wrap
// to 0.
constexpr std::uint64_t kGiB = 1ULL << 30;
// 4,294,967,296 + 196,608 + 17 = 4,295,163,921 bytes. Cut to 32 bits this would read as 196,625,
// and the odd 17 keeps the end off a 64 KiB boundary.
constexpr std::uint64_t kBigSize = 4 * kGiB + 3 * 65536 + 17;
constexpr std::uint64_t kMargin = kGiB / 2;

// The archive is built once for the suite because writing it is costly; each test opens its own
// handle on it and extracts below out(). s_lacking carries the reason for a skip from the suite
// set-up to SetUp, and s_entries stays alive so that a test can work out the expected bytes again
// instead of holding them in memory.
class LargeArchive : public ::testing::Test
{
protected:
    // One archive for the suite: "before.txt", "big/data.bin" (more than
    // 4 GiB), "after.txt" (its local header beyond 4 GiB).
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // Room for the archive even where holes are not kept.
        const std::uint64_t available = fs::space(s_dir->path()).available;
        // Too little room is not a failure: the reason is stored and the tests skip. The sum is a
        // little over 4.5 GiB, so the whole-number division gives 4 and the + 1 rounds the message
        // up to 5 GiB.
        if (available < kBigSize + kMargin) {
            s_lacking = "needs " + std::to_string((kBigSize + kMargin) / kGiB + 1) + " GiB free in "
                        + s_dir->path().u8string() + ", has " + std::to_string(available / kGiB) + " GiB";
            return;
        }
        s_entries = new std::vector<MarkedEntry>(3);
        std::vector<MarkedEntry> &entries = *s_entries;
        entries[0].name = "before.txt";
        entries[0].size = 5000;
        entries[0].marks = {{0, noise(5000, 1)}};
        entries[1].name = "big/data.bin";
        entries[1].size = kBigSize;
        // Marks where 32-bit positions and sizes break: at 2 GiB (signed),
        // at 4 GiB (unsigned) and at the very end.
        entries[1].marks = {{0, noise(65536, 2)},
                            {2 * kGiB - 100, noise(200, 3)},
                            {4 * kGiB - 1000, noise(2000, 4)},
                            {kBigSize - 4096, noise(4096, 5)}};
        entries[2].name = "after.txt";
        entries[2].size = 3000;
        entries[2].marks = {{0, noise(3000, 6)}};
        // The result is kept rather than asserted here, so that SetUp reports a failed write in
        // each test that needs the archive.
        s_written = writeMarkedArchive(archive(), entries);
    }

    static void TearDownTestSuite()
    {
        // After an early return from the set-up s_entries is still null, which delete accepts.
        delete s_entries;
        delete s_dir;
        s_entries = nullptr;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        // The skip must come before the check of s_written, which is also false when the archive
        // was not attempted for lack of room.
        if (!s_lacking.empty())
            GTEST_SKIP() << s_lacking;
        ASSERT_TRUE(s_written);
        // Shows that the file really passes 4 GiB; the tests would prove little on a smaller one.
        ASSERT_GT(fs::file_size(archive()), 4 * kGiB + 65536);
        m_zip = UnzipOpen(u16(archive()).c_str(), nullptr);
        ASSERT_NE(m_zip, nullptr);
        ASSERT_EQ(UnzipSetBaseDir(m_zip, u16(out()).c_str()), UZR_OK);
    }

    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, when there may be no
        // handle to close.
        if (m_zip != nullptr) {
            EXPECT_EQ(UnzipClose(m_zip), UZR_OK);
        }
        // Removing the output gives back more than 4 GiB before the next test. The error_code
        // overload does not throw on a file system error, and a missing folder is no error.
        std::error_code error;
        fs::remove_all(out(), error);
    }

    static fs::path archive() { return *s_dir / "large.zip"; }
    static fs::path out() { return *s_dir / "out"; }

    static TempDir *s_dir;
    static std::vector<MarkedEntry> *s_entries;
    static bool s_written;
    static std::string s_lacking;
    UnzipHandle m_zip = nullptr;
};

TempDir *LargeArchive::s_dir = nullptr;
std::vector<MarkedEntry> *LargeArchive::s_entries = nullptr;
bool LargeArchive::s_written = false;
std::string LargeArchive::s_lacking;

TEST_F(LargeArchive, ReadsEntriesAndTheDirectoryBeyondFourGibibytes)
{
    UnzipEntry entry;
    // Index -1 asks for the archive as a whole, and number then holds the entry count.
    ASSERT_EQ(UnzipGetItem(m_zip, -1, &entry), UZR_OK);
    ASSERT_EQ(entry.number, 3);
    ASSERT_EQ(UnzipGetItem(m_zip, 1, &entry), UZR_OK);
    EXPECT_EQ(entry.size, kBigSize);
    EXPECT_EQ(entry.packedSize, kBigSize);

    ASSERT_EQ(UnzipGetItem(m_zip, 2, &entry), UZR_OK);
    EXPECT_EQ(entry.size, 3000u);
    // Entry 2 is extracted before entry 0, so the reader has to go beyond 4 GiB and then back to
    // the start of the file.
    ASSERT_EQ(UnzipItem(m_zip, 2, entry.path), UZR_OK);
    EXPECT_EQ(readBytes(out() / "after.txt"), noise(3000, 6));
    ASSERT_EQ(UnzipGetItem(m_zip, 0, &entry), UZR_OK);
    ASSERT_EQ(UnzipItem(m_zip, 0, entry.path), UZR_OK);
    EXPECT_EQ(readBytes(out() / "before.txt"), noise(5000, 1));
}

TEST_F(LargeArchive, ExtractsAStoredEntryLargerThanFourGibibytes)
{
    // Measured again because the archive has been written since: where holes are not kept it has
    // used up its full size, and the extracted copy needs as much once more.
    const std::uint64_t left = fs::space(s_dir->path()).available;
    if (left < kBigSize + kMargin)
        GTEST_SKIP() << "the archive is not sparse here: needs " << (kBigSize + kMargin) / kGiB + 1
                     << " GiB more free in " << s_dir->path() << ", has " << left / kGiB << " GiB";

    UnzipEntry entry;
    ASSERT_EQ(UnzipGetItem(m_zip, 1, &entry), UZR_OK);
    ASSERT_EQ(UnzipItem(m_zip, 1, entry.path), UZR_OK);

    // Every byte, and the CRC-32 of them all.
    const fs::path extracted = out() / "big" / "data.bin";
    ASSERT_EQ(fs::file_size(extracted), kBigSize);
    std::ifstream in(extracted, std::ios::binary);
    // Comparing in 1 MiB pieces keeps memory use small. It takes 4097 rounds: 4096 full ones and a
    // last one of 196,625 bytes.
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> got(new char[kChunk]);
    std::unique_ptr<char[]> expected(new char[kChunk]);
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < kBigSize; at += kChunk) {
        // The template argument is spelled out because size_t and uint64_t may be different types,
        // which std::min does not deduce together.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kBigSize - at));
        // A read that comes up short sets the fail bit, so this also catches a file that ends
        // early.
        ASSERT_TRUE(in.read(got.get(), static_cast<std::streamsize>(length))) << "at " << at;
        markedBytes((*s_entries)[1], at, expected.get(), length);
        ASSERT_EQ(std::memcmp(got.get(), expected.get(), length), 0) << "bytes differ in the MiB at " << at;
        // zlib's crc32 takes the sum so far and returns it extended by the new bytes, so starting
        // at 0 and feeding the pieces in order gives the CRC of the whole file.
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef *>(got.get()),
                                               static_cast<uInt>(length)));
    }
    EXPECT_EQ(crc, (*s_entries)[1].crc);
}

} // namespace
