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

constexpr std::uint64_t kGiB = 1ULL << 30;

TEST(LargeArchive, ExtractsAStoredEntryLargerThanFourGibibytes)
{
    TempDir dir;
    const std::uint64_t bigSize = 4 * kGiB + 3 * 65536 + 17;
    const std::uint64_t margin = kGiB / 2;
    // Room for the archive even where holes are not kept, then for the
    // extracted entry.
    const std::uint64_t before = fs::space(dir.path()).available;
    if (before < bigSize + margin)
        GTEST_SKIP() << "needs " << (bigSize + margin) / kGiB + 1 << " GiB free in " << dir.path()
                     << ", has " << before / kGiB << " GiB";

    std::vector<MarkedEntry> entries(3);
    entries[0].name = "before.txt";
    entries[0].size = 5000;
    entries[0].marks = {{0, noise(5000, 1)}};
    entries[1].name = "big/data.bin";
    entries[1].size = bigSize;
    // Marks where 32-bit positions and sizes break: at 2 GiB (signed), at
    // 4 GiB (unsigned) and at the very end.
    entries[1].marks = {{0, noise(65536, 2)},
                        {2 * kGiB - 100, noise(200, 3)},
                        {4 * kGiB - 1000, noise(2000, 4)},
                        {bigSize - 4096, noise(4096, 5)}};
    entries[2].name = "after.txt";
    entries[2].size = 3000;
    entries[2].marks = {{0, noise(3000, 6)}};
    const fs::path archive = dir / "large.zip";
    ASSERT_TRUE(writeMarkedArchive(archive, entries));
    ASSERT_GT(fs::file_size(archive), 4 * kGiB + 65536);

    const std::uint64_t left = fs::space(dir.path()).available;
    if (left < bigSize + margin)
        GTEST_SKIP() << "the archive is not sparse here: needs " << (bigSize + margin) / kGiB + 1
                     << " GiB more free in " << dir.path() << ", has " << left / kGiB << " GiB";

    UnzipHandle zip = UnzipOpen(u16(archive).c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    const fs::path out = dir / "out";
    ASSERT_EQ(UnzipSetBaseDir(zip, u16(out).c_str()), UZR_OK);
    UnzipEntry entry;
    ASSERT_EQ(UnzipGetItem(zip, -1, &entry), UZR_OK);
    ASSERT_EQ(entry.number, 3);

    // The entry behind the big one: its local header lies beyond 4 GiB.
    ASSERT_EQ(UnzipGetItem(zip, 2, &entry), UZR_OK);
    EXPECT_EQ(entry.size, 3000u);
    ASSERT_EQ(UnzipItem(zip, 2, entry.path), UZR_OK);
    EXPECT_EQ(readBytes(out / "after.txt"), noise(3000, 6));

    ASSERT_EQ(UnzipGetItem(zip, 1, &entry), UZR_OK);
    EXPECT_EQ(entry.size, bigSize);
    EXPECT_EQ(entry.packedSize, bigSize);
    ASSERT_EQ(UnzipItem(zip, 1, entry.path), UZR_OK);
    EXPECT_EQ(UnzipClose(zip), UZR_OK);

    // Every byte, and the CRC-32 of them all.
    const fs::path extracted = out / "big" / "data.bin";
    ASSERT_EQ(fs::file_size(extracted), bigSize);
    std::ifstream in(extracted, std::ios::binary);
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> got(new char[kChunk]);
    std::unique_ptr<char[]> expected(new char[kChunk]);
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < bigSize; at += kChunk) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bigSize - at));
        ASSERT_TRUE(in.read(got.get(), static_cast<std::streamsize>(length))) << "at " << at;
        markedBytes(entries[1], at, expected.get(), length);
        ASSERT_EQ(std::memcmp(got.get(), expected.get(), length), 0) << "bytes differ in the MiB at " << at;
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef *>(got.get()),
                                               static_cast<uInt>(length)));
    }
    EXPECT_EQ(crc, entries[1].crc);
}

} // namespace
