// Archives too large to build in memory, written straight to a file:
// stored entries of zero bytes except for a few marks, so that the zeros
// can stay holes where the file system keeps sparse files. Every size and
// offset goes into Zip64 fields, and the archive ends with the Zip64 end
// records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

struct MarkedEntry
{
    std::string name;
    std::uint64_t size = 0;
    // Bytes at offsets into the entry's data, in order and apart.
    std::vector<std::pair<std::uint64_t, std::string>> marks;
    std::uint32_t crc = 0; // set by writeMarkedArchive
};

// The entry's bytes at [offset, offset + length).
void markedBytes(const MarkedEntry &entry, std::uint64_t offset, char *buffer, std::size_t length);

// False when the file cannot be written.
bool writeMarkedArchive(const std::filesystem::path &file, std::vector<MarkedEntry> &entries);

} // namespace ziptest
