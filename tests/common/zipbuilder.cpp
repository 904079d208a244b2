/*
 * Builds zip archives in memory, field by field, so that tests can also get archives whose headers
 * contradict each other. buildArchive appends each entry's local header and payload to the output
 * while it gathers the central directory in a second string, then adds that directory and the end
 * records. Optional values in the entries and options replace the computed ones and are written
 * without a consistency check. The positions of headers and end records are returned with the
 * bytes, and put16 and put32 can overwrite fields in place.
 */
#include "zipbuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace ziptest {

// Low byte first, whatever the host's byte order; the 32-bit and 64-bit versions build on this
// one.
void append16(std::string &out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void append32(std::string &out, std::uint32_t v)
{
    append16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    append16(out, static_cast<std::uint16_t>(v >> 16));
}

void append64(std::string &out, std::uint64_t v)
{
    append32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    append32(out, static_cast<std::uint32_t>(v >> 32));
}

namespace {

constexpr std::uint32_t kSentinel32 = 0xFFFFFFFFu;
constexpr std::uint16_t kSentinel16 = 0xFFFF;

// Limits a value to what a classic field can say. With the 16-bit sentinel, 65534 stays as it is,
// while 65535 and 70000 both become 0xFFFF.
template <typename T>
T fitting(std::uint64_t value, T sentinel)
{
    return value >= sentinel ? sentinel : static_cast<T>(value);
}

// The Zip64 end record, its locator and the classic end record.
void appendEndRecords(std::string &out, BuiltArchive &built, std::size_t zipStart, std::uint64_t count,
                      std::uint64_t directorySize, std::uint64_t directoryOffset,
                      const ArchiveOptions &options, const std::optional<Zip64EndOptions> &zip64)
{
    bool sentinels = false;
    if (zip64) {
        built.zip64EndRecord = out.size();
        append32(out, 0x06064b50);
        // The size leaves out the signature and this field itself: 44 fixed bytes plus the
        // extensible data.
        append64(out, zip64->recordSize.value_or(44 + zip64->extensibleData.size()));
        append16(out, (3 << 8) | 45);
        append16(out, 45);
        append32(out, zip64->thisDisk.value_or(0));
        append32(out, zip64->directoryDisk.value_or(0));
        append64(out, zip64->entriesHere.value_or(count));
        append64(out, zip64->entriesTotal.value_or(count));
        append64(out, zip64->directorySize.value_or(directorySize));
        append64(out, zip64->directoryOffset.value_or(directoryOffset));
        out += zip64->extensibleData;
        built.zip64Locator = out.size();
        append32(out, 0x07064b50);
        append32(out, zip64->locatorDisk.value_or(0));
        // Offsets inside the archive count from the zip's start, not from the output's. With a
        // 100-byte prefix and the record at output position 500, the locator says 400.
        append64(out, zip64->locatorOffset.value_or(built.zip64EndRecord - zipStart));
        append32(out, zip64->totalDisks.value_or(1));
        sentinels = zip64->sentinels;
    }
    built.endRecord = out.size();
    // The sentinels flag forces the marker even for small values that would fit. An explicit value
    // in options still wins over both.
    const std::uint16_t shortCount = sentinels ? kSentinel16 : fitting(count, kSentinel16);
    append32(out, 0x06054b50);
    append16(out, options.thisDisk.value_or(0));
    append16(out, options.directoryDisk.value_or(0));
    append16(out, options.entriesHere.value_or(shortCount));
    append16(out, options.entriesTotal.value_or(shortCount));
    const std::uint32_t size = sentinels ? kSentinel32 : fitting(directorySize, kSentinel32);
    const std::uint32_t offset = sentinels ? kSentinel32 : fitting(directoryOffset, kSentinel32);
    append32(out, options.directorySize.value_or(size));
    append32(out, options.directoryOffset.value_or(offset));
    append16(out, static_cast<std::uint16_t>(options.comment.size()));
    out += options.comment;
}

// The rolling key state of the traditional zip encryption. Bytes must be fed in stream order,
// because each key byte depends on everything fed before it.
struct Keys
{
    std::uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};

    static std::uint32_t crcStep(std::uint32_t crc, unsigned char b)
    {
        // A bare table step. zlib's crc32() inverts the value before and after its work, so it
        // cannot replace this directly.
        return (crc >> 8) ^ static_cast<std::uint32_t>(get_crc_table()[(crc ^ b) & 0xFF]);
    }
    void update(unsigned char b)
    {
        k[0] = crcStep(k[0], b);
        // Uses k[0] as just updated, and the next line uses the new k[1], so the three steps must
        // keep their order.
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = crcStep(k[2], static_cast<unsigned char>(k[1] >> 24));
    }
    unsigned char streamByte() const
    {
        // Keeping 16 bits lets the product below fit into 32 bits. The state itself is only read;
        // update moves it on.
        const std::uint32_t t = (k[2] | 2) & 0xFFFF;
        return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }
};

// The result is 12 bytes longer than data: 11 noise bytes and the check byte are encrypted first.
// A reader compares the decrypted check byte with the value it expects, to detect a wrong
// password.
std::string encrypt(const std::string &password, unsigned char check, const std::string &data)
{
    Keys keys;
    for (unsigned char c : password)
        keys.update(c);
    std::string plain = noise(11, 77);
    plain.push_back(static_cast<char>(check));
    plain += data;
    std::string out;
    out.reserve(plain.size());
    for (unsigned char c : plain) {
        out.push_back(static_cast<char>(c ^ keys.streamByte()));
        // The keys advance on the plain byte, which the decrypting side also has once it has
        // undone the XOR.
        keys.update(c);
    }
    return out;
}

} // namespace

void put16(std::string &bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string &bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t crcOf(const std::string &data)
{
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

std::string deflateRaw(const std::string &data)
{
    z_stream z{};
    // Negative window bits leave out the zlib header and trailer, since zip entries hold raw
    // deflate data.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so that a single deflate call with Z_FINISH can reach the end of
    // the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string extendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t> &values)
{
    std::string block = "UT";
    // The length covers the flags byte and four bytes per value, so two times give 9. The flags
    // are not matched against the number of values.
    append16(block, static_cast<std::uint16_t>(1 + 4 * values.size()));
    block.push_back(static_cast<char>(flags));
    for (std::int32_t v : values)
        append32(block, static_cast<std::uint32_t>(v));
    return block;
}

// The block carries no labels, so the caller must pass the values in the order the format expects.
// An empty list gives just the four bytes of id and length.
std::string zip64Block(const std::vector<std::uint64_t> &values)
{
    std::string data;
    for (std::uint64_t v : values)
        append64(data, v);
    return extraBlock(0x0001, data);
}

std::string extraBlock(std::uint16_t id, const std::string &data)
{
    std::string block;
    append16(block, id);
    append16(block, static_cast<std::uint16_t>(data.size()));
    return block + data;
}

std::string ntfsTimes(std::uint64_t modified, std::uint64_t accessed, std::uint64_t created)
{
    std::string data;
    append32(data, 0); // reserved
    append16(data, 1); // attribute tag 1: the three times
    // Length of this attribute's data, three times of 8 bytes; with the 8 bytes up to here the
    // block holds 32.
    append16(data, 24);
    append64(data, modified);
    append64(data, accessed);
    append64(data, created);
    return extraBlock(0x000a, data);
}

std::string oldUnixTimes(std::int32_t accessed, std::int32_t modified)
{
    std::string data;
    append32(data, static_cast<std::uint32_t>(accessed));
    append32(data, static_cast<std::uint32_t>(modified));
    return extraBlock(0x5855, data);
}

// Repeatable pseudo-random bytes: the same length and seed give the same string. Adding 1 keeps
// seed 0 from starting the shifts at 0, a state they could never leave.
std::string noise(std::size_t length, std::uint32_t seed)
{
    std::string out(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// Entry 0 alone carries the data, and the others point at its local header. Ten copies of 1 MiB
// thus declare 10 MiB of output over one payload.
std::vector<TestEntry> entriesOverOneBlock(int copies, std::size_t size)
{
    const std::string data(size, '\0');
    const std::uint32_t crc = crcOf(data);
    const auto packed = static_cast<std::uint32_t>(deflateRaw(data).size());
    std::vector<TestEntry> entries;
    for (int i = 0; i < copies; ++i) {
        const std::string name = "bomb" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        TestEntry e = file(name, i == 0 ? data : std::string());
        if (i > 0) {
            // The directory header declares what entry 0's block holds.
            e.sharesDataOf = 0;
            e.crc = crc;
            e.compressedSize = packed;
            e.uncompressedSize = static_cast<std::uint32_t>(size);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

BuiltArchive buildArchive(const std::vector<TestEntry> &entries, const ArchiveOptions &options,
                          const std::optional<Zip64EndOptions> &zip64End)
{
    BuiltArchive built;
    std::string &out = built.bytes;
    out = options.prefix;
    // Offsets written into the archive count from here, whereas the positions returned in
    // BuiltArchive index the whole output, prefix included.
    const std::size_t zipStart = out.size();
    std::string directory;
    for (const TestEntry &e : entries) {
        // The CRC covers the plain data, before compression and encryption.
        const std::uint32_t crc = e.crc.value_or(crcOf(e.data));
        std::string payload;
        if (e.rawData)
            payload = *e.rawData;
        else
            payload = e.method == 8 ? deflateRaw(e.data) : e.data;
        std::uint16_t flags = e.flags;
        // Raw data goes out as given: a password then neither encrypts it nor sets the encryption
        // flag.
        if (!e.password.empty() && !e.rawData) {
            flags |= 1;
            // With flag bit 3 the CRC may follow the data, so the check byte comes from the high
            // byte of the DOS time instead: 0x5A8F6000 gives 0x60. Otherwise it is the CRC's top
            // byte.
            const unsigned char check = (flags & 8) != 0
                                            ? static_cast<unsigned char>(e.dosDateTime >> 8)
                                            : static_cast<unsigned char>(crc >> 24);
            payload = encrypt(e.password, check, payload);
        }
        // Measured after encryption, so the 12 extra bytes are included.
        const std::uint32_t csize =
            e.compressedSize.value_or(static_cast<std::uint32_t>(payload.size()));
        const std::uint32_t usize =
            e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));

        const bool shared = e.sharesDataOf.has_value();
        // An entry can share only the data of an earlier one; at() throws for an index that has
        // not been built yet.
        const std::size_t local = shared ? built.localHeaders.at(*e.sharesDataOf) : out.size();
        built.localHeaders.push_back(local);
        const std::string localExtra =
            (e.zip64Local ? e.localZip64.value_or(zip64Block({usize, csize})) : std::string())
            + e.localExtra;
        if (!shared) {
            append32(out, 0x04034b50);
            append16(out, e.zip64Local ? 45 : 20);
            append16(out, flags);
            append16(out, e.localMethod.value_or(e.method));
            append32(out, e.dosDateTime);
            append32(out, e.localCrc.value_or(crc));
            append32(out, e.zip64Local ? kSentinel32 : csize);
            append32(out, e.zip64Local ? kSentinel32 : usize);
            append16(out, static_cast<std::uint16_t>(e.name.size()));
            append16(out, static_cast<std::uint16_t>(localExtra.size()));
            out += e.name;
            out += localExtra;
            out += payload;
        }

        built.directoryHeaders.push_back(directory.size()); // relative for now
        const std::uint64_t offset = local - zipStart;
        const std::uint8_t moved = e.zip64Central;
        // Holds just the values whose fixed fields get the sentinel, in the order uncompressed
        // size, compressed size, offset. Readers assign them by position, so if only the offset is
        // moved, it comes first in the block.
        std::vector<std::uint64_t> values;
        if (moved & kZip64Uncompressed)
            values.push_back(usize);
        if (moved & kZip64Compressed)
            values.push_back(csize);
        if (moved & kZip64Offset)
            values.push_back(offset);
        const std::string centralExtra =
            (moved != 0 ? e.centralZip64.value_or(zip64Block(values)) : std::string()) + e.centralExtra;
        append32(directory, 0x02014b50);
        append16(directory, e.versionMadeBy);
        append16(directory, moved != 0 ? 45 : 20);
        append16(directory, flags);
        append16(directory, e.method);
        append32(directory, e.dosDateTime);
        append32(directory, crc);
        append32(directory, (moved & kZip64Compressed) ? kSentinel32 : csize);
        append32(directory, (moved & kZip64Uncompressed) ? kSentinel32 : usize);
        append16(directory, static_cast<std::uint16_t>(e.name.size()));
        append16(directory, static_cast<std::uint16_t>(centralExtra.size()));
        append16(directory, 0);
        append16(directory, 0);
        append16(directory, 0);
        append32(directory, e.externalAttributes);
        append32(directory, (moved & kZip64Offset) ? kSentinel32 : static_cast<std::uint32_t>(offset));
        directory += e.name;
        directory += centralExtra;
    }
    const std::size_t directoryStart = out.size();
    // The directory's place is known only after the last payload, so its header positions become
    // output positions here.
    for (auto &offset : built.directoryHeaders)
        offset += directoryStart;
    out += directory;
    std::optional<Zip64EndOptions> zip64 = zip64End;
    // More entries than the 16-bit count can express, 65536 for example, get default Zip64 records
    // even when the caller passed none.
    if (!zip64 && entries.size() > kSentinel16)
        zip64 = Zip64EndOptions();
    appendEndRecords(out, built, zipStart, entries.size(), directory.size(), directoryStart - zipStart,
                     options, zip64);
    return built;
}

} // namespace ziptest
