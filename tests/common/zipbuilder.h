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
};

inline TestEntry file(std::string name, std::string data)
{
    TestEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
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
};

struct BuiltArchive
{
    std::string bytes;
    std::vector<std::size_t> localHeaders;     // file offsets
    std::vector<std::size_t> directoryHeaders; // file offsets
    std::size_t endRecord = 0;
};

BuiltArchive buildArchive(const std::vector<TestEntry> &entries, const ArchiveOptions &options = {});

std::string deflateRaw(const std::string &data);
std::uint32_t crcOf(const std::string &data);

void put16(std::string &bytes, std::size_t at, std::uint16_t value);
void put32(std::string &bytes, std::size_t at, std::uint32_t value);

// A "UT" extra block with the given flags and values (in flag order).
std::string extendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t> &values);

// Deterministic bytes that deflate poorly.
std::string noise(std::size_t length, std::uint32_t seed = 1);

} // namespace ziptest
