/*
 * Writes Zip64 archives of mostly zero bytes without holding an entry's data in memory.
 * writeMarkedArchive computes each entry's CRC from its marks, writes the local header and the
 * marks at their offsets, and gathers the directory headers in a string that goes out last, before
 * the end records. markedBytes derives any range of the same content from the marks alone, so
 * unpacked data can be checked piece by piece. The CRC and the layout need marks that are in
 * order, do not overlap and end within the entry's size.
 */
#include "largezip.h"

#include "zipbuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace ziptest {

namespace {

constexpr std::uint32_t kSentinel = 0xFFFFFFFFu;

// The CRC-32 of data followed by count zero bytes, from the CRC-32 of
// data: zlib combines CRCs of pieces, and the zeros double up to any
// count in a few dozen steps (crc32_combine's length is a long, 32 bits
// on Windows, so no piece is longer than 1 GiB).
std::uint32_t crcAfterZeros(std::uint32_t crc, std::uint64_t count)
{
    // Filled on the first call: the CRC of one zero byte is not 0, so powers[0] tells whether the
    // table is ready. Each further element combines the one before it with itself.
    static std::uint32_t powers[31] = {}; // CRC-32 of 2^k zero bytes
    if (powers[0] == 0) {
        const unsigned char zero = 0;
        powers[0] = static_cast<std::uint32_t>(crc32(0, &zero, 1));
        for (int k = 1; k < 31; ++k)
            powers[k] =
                static_cast<std::uint32_t>(crc32_combine(powers[k - 1], powers[k - 1], 1L << (k - 1)));
    }
    // Whole GiB pieces go first, which leaves a count below 2^30 whose set bits pick table
    // elements. For 5 GiB and 5 bytes this loop runs five times, then powers[2] and powers[0] are
    // used.
    for (; count >= (1ULL << 30); count -= 1ULL << 30)
        crc = static_cast<std::uint32_t>(crc32_combine(crc, powers[30], 1L << 30));
    for (int k = 29; k >= 0; --k) {
        if ((count >> k) & 1)
            crc = static_cast<std::uint32_t>(crc32_combine(crc, powers[k], 1L << k));
    }
    return crc;
}

std::uint32_t crcOfMarked(const MarkedEntry &entry)
{
    std::uint32_t crc = 0;
    std::uint64_t at = 0;
    for (const auto &mark : entry.marks) {
        // The zeros between the previous mark's end and this one. Three bytes at offset 10 of a
        // 20-byte entry give 10 zeros, the mark, then 7 zeros after the loop.
        crc = crcAfterZeros(crc, mark.first - at);
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef *>(mark.second.data()),
                                               static_cast<uInt>(mark.second.size())));
        at = mark.first + mark.second.size();
    }
    return crcAfterZeros(crc, entry.size - at);
}

std::string localHeader(const MarkedEntry &entry)
{
    std::string header;
    append32(header, 0x04034b50);
    append16(header, 45);
    append16(header, 0); // flags
    append16(header, 0); // stored
    append32(header, 0x5A8F6000u);
    append32(header, entry.crc);
    append32(header, kSentinel);
    append32(header, kSentinel);
    append16(header, static_cast<std::uint16_t>(entry.name.size()));
    const std::string extra = zip64Block({entry.size, entry.size});
    append16(header, static_cast<std::uint16_t>(extra.size()));
    return header + entry.name + extra;
}

std::string directoryHeader(const MarkedEntry &entry, std::uint64_t localOffset)
{
    std::string header;
    append32(header, 0x02014b50);
    append16(header, (3 << 8) | 45);
    append16(header, 45);
    append16(header, 0);
    append16(header, 0);
    append32(header, 0x5A8F6000u);
    append32(header, entry.crc);
    append32(header, kSentinel);
    append32(header, kSentinel);
    append16(header, static_cast<std::uint16_t>(entry.name.size()));
    // The order is fixed by the format: uncompressed size, compressed size, local header offset.
    // Each stands in for a field set to the sentinel here.
    const std::string extra = zip64Block({entry.size, entry.size, localOffset});
    append16(header, static_cast<std::uint16_t>(extra.size()));
    append16(header, 0);
    append16(header, 0);
    append16(header, 0);
    append32(header, 0100644u << 16);
    append32(header, kSentinel);
    return header + entry.name + extra;
}

std::string endRecords(std::uint64_t count, std::uint64_t directoryOffset, std::uint64_t directorySize)
{
    std::string end;
    const std::uint64_t record = directoryOffset + directorySize;
    append32(end, 0x06064b50);
    // Counts what follows this field in the record: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
    append64(end, 44);
    append16(end, (3 << 8) | 45);
    append16(end, 45);
    append32(end, 0);
    append32(end, 0);
    append64(end, count);
    append64(end, count);
    append64(end, directorySize);
    append64(end, directoryOffset);
    append32(end, 0x07064b50);
    append32(end, 0);
    append64(end, record);
    append32(end, 1);
    append32(end, 0x06054b50);
    append16(end, 0);
    append16(end, 0);
    append16(end, 0xFFFF);
    append16(end, 0xFFFF);
    append32(end, kSentinel);
    append32(end, kSentinel);
    append16(end, 0);
    return end;
}

} // namespace

void markedBytes(const MarkedEntry &entry, std::uint64_t offset, char *buffer, std::size_t length)
{
    std::memset(buffer, 0, length);
    for (const auto &mark : entry.marks) {
        const std::uint64_t start = std::max(offset, mark.first);
        // Clips the mark to the requested range. With offset 100, length 50 and a 5-byte mark at
        // 98, bytes 100 to 102 are copied from the mark's third byte on.
        const std::uint64_t end = std::min(offset + length, mark.first + mark.second.size());
        if (start < end)
            std::memcpy(buffer + (start - offset), mark.second.data() + (start - mark.first), end - start);
    }
}

bool writeMarkedArchive(const std::filesystem::path &file, std::vector<MarkedEntry> &entries)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string directory;
    std::uint64_t at = 0;
    for (MarkedEntry &entry : entries) {
        // Must come before both headers are built, as each stores the CRC.
        entry.crc = crcOfMarked(entry);
        const std::string header = localHeader(entry);
        directory += directoryHeader(entry, at);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        const std::uint64_t data = at + header.size();
        // Only the marks are written: the zeros between them are holes.
        for (const auto &mark : entry.marks) {
            out.seekp(static_cast<std::streamoff>(data + mark.first));
            out.write(mark.second.data(), static_cast<std::streamsize>(mark.second.size()));
        }
        at = data + entry.size;
    }
    const std::string end = endRecords(entries.size(), at, directory.size());
    out.seekp(static_cast<std::streamoff>(at));
    out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    // Closing flushes the buffer, so a write that fails this late still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

} // namespace ziptest
