// Builds zip archives byte by byte for the reader's tests, so that every
// field (and every fault) is under the test's control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

constexpr std::uint16_t kMadeOnUnix = (3 << 8) | 20;
constexpr std::uint16_t kMadeOnDos = (0 << 8) | 20;
constexpr std::uint32_t kUnixFile644 = 0100644u << 16;
// 2025-04-15 12:00:00 as DOS date (high half) and time (low half).
constexpr std::uint32_t kDosNoon = (0x5A8Fu << 16) | 0x6000u;

struct TestEntry
{
    std::string name;
    std::string data;                 // uncompressed content
    std::uint16_t method = 8;         // 0 stored, 8 deflated, others written as stored bytes
    std::uint16_t versionMadeBy = kMadeOnUnix;
    std::uint32_t externalAttributes = kUnixFile644;
    std::uint32_t dosDateTime = kDosNoon;
    std::uint16_t flags = 0;
    std::string localExtra;
    std::string centralExtra;
    std::string password;             // non-empty: traditional PKWARE encryption

    // Overrides of what the builder would write (both headers unless the
    // local one is named).
    std::optional<std::string> rawData; // the bytes after the local header
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> localCrc;

    // Zip64 extra blocks, in front of the other extra fields: the local
    // header's holds both sizes, the directory header's the fields named
    // by kZip64* bits (in APPNOTE's order). Each field moved into a block
    // says 0xFFFFFFFF. The blocks can be replaced, for damaged ones.
    bool zip64Local = false;
    std::uint8_t zip64Central = 0;
    std::optional<std::string> centralZip64;
    std::optional<std::string> localZip64;
    // Writes no local header or data of its own: the directory header
    // points at those of the earlier entry with this index.
    std::optional<std::size_t> sharesDataOf;
};

constexpr std::uint8_t kZip64Uncompressed = 1;
constexpr std::uint8_t kZip64Compressed = 2;
constexpr std::uint8_t kZip64Offset = 4;
constexpr std::uint8_t kZip64All = 7;

// The entry with every size and offset in Zip64 blocks.
inline TestEntry zip64(TestEntry entry)
{
    entry.zip64Local = true;
    entry.zip64Central = kZip64All;
    return entry;
}

// copies entries ("bomb00", "bomb01", ...) of size zero bytes each, all
// over the one compressed block of the first: a zip bomb.
std::vector<TestEntry> entriesOverOneBlock(int copies, std::size_t size);

inline TestEntry file(std::string name, std::string data)
{
    TestEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

// A file made on Unix with the given mode (type bits included).
inline TestEntry unixFile(std::string name, std::string data, std::uint32_t mode = 0100644)
{
    TestEntry entry = file(std::move(name), std::move(data));
    entry.externalAttributes = mode << 16;
    return entry;
}

// A folder entry as Unix zip tools write it: stored, empty, mode 040755
// and the DOS folder bit.
inline TestEntry folderEntry(std::string name)
{
    TestEntry entry = file(std::move(name), "");
    entry.method = 0;
    entry.externalAttributes = (040755u << 16) | 0x10;
    return entry;
}

struct ArchiveOptions
{
    std::string prefix;  // bytes in front of the zip data
    std::string comment; // archive comment after the end record
    std::optional<std::uint16_t> thisDisk;
    std::optional<std::uint16_t> directoryDisk;
    std::optional<std::uint16_t> entriesHere;
    std::optional<std::uint16_t> entriesTotal;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;
};

// The Zip64 end of central directory record and its locator, with
// overrides of what the builder would write.
struct Zip64EndOptions
{
    // The classic end record says 0xFFFF / 0xFFFFFFFF; false: its own
    // values wherever they fit (as some writers do).
    bool sentinels = true;
    std::optional<std::uint64_t> recordSize; // the record's "size of the remaining record"
    std::optional<std::uint32_t> thisDisk;
    std::optional<std::uint32_t> directoryDisk;
    std::optional<std::uint64_t> entriesHere;
    std::optional<std::uint64_t> entriesTotal;
    std::optional<std::uint64_t> directorySize;
    std::optional<std::uint64_t> directoryOffset;
    std::string extensibleData; // after the fixed part of the record
    std::optional<std::uint32_t> locatorDisk;
    std::optional<std::uint64_t> locatorOffset; // where the locator says the record lies
    std::optional<std::uint32_t> totalDisks;
};

struct BuiltArchive
{
    std::string bytes;
    std::vector<std::size_t> localHeaders;     // file offsets
    std::vector<std::size_t> directoryHeaders; // file offsets
    std::size_t endRecord = 0;
    std::size_t zip64EndRecord = 0; // file offsets, 0 when not written
    std::size_t zip64Locator = 0;
};

// Writes the Zip64 end records when zip64End is given, or when there are
// more than 65,535 entries.
BuiltArchive buildArchive(const std::vector<TestEntry> &entries, const ArchiveOptions &options = {},
                          const std::optional<Zip64EndOptions> &zip64End = std::nullopt);

// A Zip64 extended information block (ID 1) holding the given values,
// eight bytes each.
std::string zip64Block(const std::vector<std::uint64_t> &values);
// An extra block with any ID and data.
std::string extraBlock(std::uint16_t id, const std::string &data);
// An NTFS block (ID 0x000a) with modification, access and creation times
// as file times; an old Unix block (ID 0x5855): access, then modification
// time, in seconds since 1970.
std::string ntfsTimes(std::uint64_t modified, std::uint64_t accessed, std::uint64_t created);
std::string oldUnixTimes(std::int32_t accessed, std::int32_t modified);

std::string deflateRaw(const std::string &data);
std::uint32_t crcOf(const std::string &data);

// Little-endian numbers appended to bytes.
void append16(std::string &out, std::uint16_t v);
void append32(std::string &out, std::uint32_t v);
void append64(std::string &out, std::uint64_t v);

void put16(std::string &bytes, std::size_t at, std::uint16_t value);
void put32(std::string &bytes, std::size_t at, std::uint32_t value);

// A "UT" extra block with the given flags and values (in flag order).
std::string extendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t> &values);

// Deterministic bytes that deflate poorly.
std::string noise(std::size_t length, std::uint32_t seed = 1);

} // namespace ziptest
