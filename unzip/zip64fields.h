// Zip64 extended information (APPNOTE 4.5.3): sizes and offsets that do
// not fit a header's 32-bit fields, which then say 0xFFFFFFFF.
#pragma once

#include "zipcontainer.h"

#include <cstddef>

namespace velmor {
namespace unzip {

constexpr std::uint32_t kZip64Sentinel = 0xFFFFFFFFu;

// A directory header's block holds, in this order, only the fields that
// say 0xFFFFFFFF: uncompressed size, compressed size, local header
// offset. Replaces them in header; false when one is missing.
bool ApplyZip64Fields(const unsigned char *extra, std::size_t length, DirectoryHeader *header);

// A local header's block holds both sizes, whichever of them moved.
// False when it is missing or too short.
bool LocalZip64Sizes(const unsigned char *extra, std::size_t length, std::uint64_t *uncompressed,
                     std::uint64_t *compressed);

} // namespace unzip
} // namespace velmor
