// velmor-bench-inflate ARCHIVE [--crc]
//
// Inflates every entry of a zip archive into memory with zlib alone: no
// files, no directories, no checks beyond what inflate does. Stored
// entries are copied. This is the least work any extractor must do, the
// floor the extraction benchmark compares with. --crc adds the CRC-32
// every real extractor computes, to show what that costs on its own.
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint32_t le16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

// The signature bytes 50 4b 05 06 give 0x4b50 and 0x0605, joined to 0x06054b50, whatever the byte
// order of the machine.
std::uint32_t le32(const unsigned char *p)
{
    return le16(p) | (le16(p + 2) << 16);
}

int fail(const char *what)
{
    std::fprintf(stderr, "velmor-bench-inflate: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--crc") != 0))
        return fail("usage: velmor-bench-inflate ARCHIVE [--crc]");
    const bool withCrc = argc == 3;

    const int fd = open(argv[1], O_RDONLY);
    struct stat info;
    // An end record without a comment takes 22 bytes; a smaller file is refused here, so size - 22
    // below cannot wrap around.
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 22)
        return fail("cannot open the archive");
    const auto size = static_cast<std::size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return fail("cannot map the archive");
    const auto *zip = static_cast<const unsigned char *>(mapped);

    // End record: the last "PK\5\6" in the final 64 KiB.
    std::size_t end = size - 22;
    // 65557 is the 22 bytes of the record plus the longest comment, 65535. In a file of 100000
    // bytes the search stops at 34443.
    const std::size_t lowest = size > 65557 ? size - 65557 : 0;
    while (end > lowest && le32(zip + end) != 0x06054b50)
        --end;
    // The loop also stops at lowest without testing it, so the signature is checked once more.
    if (le32(zip + end) != 0x06054b50)
        return fail("no end record");
    const std::uint32_t count = le16(zip + end + 10);
    std::size_t header = le32(zip + end + 16);

    std::vector<unsigned char> out;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate data, which is how zip stores it, without zlib's
    // header and checksum. The state is set up once and reset per deflated entry.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return fail("inflateInit2 failed");

    std::uint64_t totalOut = 0;
    std::uint32_t crcFailures = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (header + 46 > size || le32(zip + header) != 0x02014b50)
            return fail("bad central directory");
        // Sizes come from the central directory, since a local header may leave them zero and put
        // them after the data.
        const unsigned char *h = zip + header;
        const std::uint32_t method = le16(h + 10);
        const std::uint32_t crc = le32(h + 16);
        const std::uint32_t packed = le32(h + 20);
        const std::uint32_t unpacked = le32(h + 24);
        const std::size_t local = le32(h + 42);
        header += 46 + le16(h + 28) + le16(h + 30) + le16(h + 32);
        if (local + 30 > size)
            return fail("bad local header offset");
        // The name and extra field lengths are read again from the local header, as its extra
        // field can differ in length from the central one.
        const std::size_t data = local + 30 + le16(zip + local + 26) + le16(zip + local + 28);
        if (data + packed > size)
            return fail("entry data beyond the archive");

        if (out.size() < unpacked)
            out.resize(unpacked);
        if (method == 0) {
            std::memcpy(out.data(), zip + data, unpacked);
        } else if (method == 8) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef *>(zip + data);
            z.avail_in = packed;
            z.next_out = out.data();
            z.avail_out = unpacked;
            // Input and output room are there in full, so one call with Z_FINISH does the whole
            // entry. An empty entry leaves no output room, and the Z_BUF_ERROR this may cause is
            // accepted.
            const int code = inflate(&z, Z_FINISH);
            if (code != Z_STREAM_END && !(unpacked == 0 && code == Z_BUF_ERROR))
                return fail("inflate failed");
            if (z.total_out != unpacked)
                return fail("entry size differs from its header");
        } else {
            return fail("unsupported compression method");
        }
        // A mismatch is counted rather than ending the run, so the remaining entries are still
        // inflated; the failure is reported after the totals.
        if (withCrc && crc32(0L, out.data(), unpacked) != crc)
            ++crcFailures;
        totalOut += unpacked;
    }
    inflateEnd(&z);
    munmap(mapped, size);
    close(fd);
    std::fprintf(stderr, "velmor-bench-inflate: %u entries, %llu bytes%s\n", count,
                 static_cast<unsigned long long>(totalOut), withCrc ? ", CRC-32 checked" : "");
    if (crcFailures != 0)
        return fail("CRC-32 mismatch");
    return 0;
}
