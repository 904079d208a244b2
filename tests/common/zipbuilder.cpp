#include "zipbuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace ziptest {

namespace {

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

struct Keys
{
    std::uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};

    static std::uint32_t crcStep(std::uint32_t crc, unsigned char b)
    {
        return (crc >> 8) ^ static_cast<std::uint32_t>(get_crc_table()[(crc ^ b) & 0xFF]);
    }
    void update(unsigned char b)
    {
        k[0] = crcStep(k[0], b);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = crcStep(k[2], static_cast<unsigned char>(k[1] >> 24));
    }
    unsigned char streamByte() const
    {
        const std::uint32_t t = (k[2] | 2) & 0xFFFF;
        return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }
};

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
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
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
    append16(block, static_cast<std::uint16_t>(1 + 4 * values.size()));
    block.push_back(static_cast<char>(flags));
    for (std::int32_t v : values)
        append32(block, static_cast<std::uint32_t>(v));
    return block;
}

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

BuiltArchive buildArchive(const std::vector<TestEntry> &entries, const ArchiveOptions &options)
{
    BuiltArchive built;
    std::string &out = built.bytes;
    out = options.prefix;
    const std::size_t zipStart = out.size();
    std::string directory;
    for (const TestEntry &e : entries) {
        const std::uint32_t crc = e.crc.value_or(crcOf(e.data));
        std::string payload;
        if (e.rawData)
            payload = *e.rawData;
        else
            payload = e.method == 8 ? deflateRaw(e.data) : e.data;
        std::uint16_t flags = e.flags;
        if (!e.password.empty() && !e.rawData) {
            flags |= 1;
            const unsigned char check = (flags & 8) != 0
                                            ? static_cast<unsigned char>(e.dosDateTime >> 8)
                                            : static_cast<unsigned char>(crc >> 24);
            payload = encrypt(e.password, check, payload);
        }
        const std::uint32_t csize =
            e.compressedSize.value_or(static_cast<std::uint32_t>(payload.size()));
        const std::uint32_t usize =
            e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));

        const std::size_t local = out.size();
        built.localHeaders.push_back(local);
        append32(out, 0x04034b50);
        append16(out, 20);
        append16(out, flags);
        append16(out, e.localMethod.value_or(e.method));
        append32(out, e.dosDateTime);
        append32(out, e.localCrc.value_or(crc));
        append32(out, csize);
        append32(out, usize);
        append16(out, static_cast<std::uint16_t>(e.name.size()));
        append16(out, static_cast<std::uint16_t>(e.localExtra.size()));
        out += e.name;
        out += e.localExtra;
        out += payload;

        built.directoryHeaders.push_back(directory.size()); // relative for now
        append32(directory, 0x02014b50);
        append16(directory, e.versionMadeBy);
        append16(directory, 20);
        append16(directory, flags);
        append16(directory, e.method);
        append32(directory, e.dosDateTime);
        append32(directory, crc);
        append32(directory, csize);
        append32(directory, usize);
        append16(directory, static_cast<std::uint16_t>(e.name.size()));
        append16(directory, static_cast<std::uint16_t>(e.centralExtra.size()));
        append16(directory, 0);
        append16(directory, 0);
        append16(directory, 0);
        append32(directory, e.externalAttributes);
        append32(directory, static_cast<std::uint32_t>(local - zipStart));
        directory += e.name;
        directory += e.centralExtra;
    }
    const std::size_t directoryStart = out.size();
    for (auto &offset : built.directoryHeaders)
        offset += directoryStart;
    out += directory;
    built.endRecord = out.size();
    const auto count = static_cast<std::uint16_t>(entries.size());
    append32(out, 0x06054b50);
    append16(out, options.thisDisk.value_or(0));
    append16(out, options.directoryDisk.value_or(0));
    append16(out, options.entriesHere.value_or(count));
    append16(out, options.entriesTotal.value_or(count));
    append32(out, static_cast<std::uint32_t>(directory.size()));
    append32(out, static_cast<std::uint32_t>(directoryStart - zipStart));
    append16(out, static_cast<std::uint16_t>(options.comment.size()));
    out += options.comment;
    return built;
}

} // namespace ziptest
