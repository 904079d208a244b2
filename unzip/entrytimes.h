// The exact UTC times that extra fields carry, which win over the DOS
// date and time (a local time of the machine that made the archive, in
// two-second steps).
#pragma once

#include "unzip.h"

#include <cstddef>

namespace velmor {
namespace unzip {

struct ExtraFields
{
    const unsigned char *local = nullptr;
    std::size_t localLength = 0;
    const unsigned char *central = nullptr;
    std::size_t centralLength = 0;
};

// Sets each of writeTime, accessTime and creationTime that an extra field
// holds, from the first of: the extended timestamp (0x5455), the NTFS
// field (0x000a), the old Unix field (0x5855); in each, the local
// header's block before the directory header's. Times no block holds
// stay as they are.
void ApplyExactTimes(const ExtraFields &extra, UnzipEntry *entry);

} // namespace unzip
} // namespace velmor
