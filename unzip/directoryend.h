// The end of the central directory: the classic end record and, when its
// locator stands in front of it, the Zip64 end record (APPNOTE 4.3.14,
// 4.3.15) that holds the counts, sizes and offsets that do not fit.
#pragma once

#include "zipcontainer.h"

namespace velmor {
namespace unzip {

struct DirectoryEnd
{
    std::uint32_t entryCount = 0;
    std::uint64_t directoryOffset = 0; // relative to the start of the zip data
    std::uint64_t directorySize = 0;
    std::uint64_t prefixLength = 0;    // bytes in front of the zip data
};

// Reads the records that end the archive, given the position of the
// classic end record. ZE_BAD_ARCHIVE when they span disks, contradict one
// another, announce more entries than the directory can hold or than an
// index can count, or put the directory anywhere but right before them;
// ZE_IO_ERROR when they cannot be read.
int ReadDirectoryEnd(ZipSource &source, std::uint64_t endRecordPosition, DirectoryEnd *end);

} // namespace unzip
} // namespace velmor
