// The extra field of a zip header: a run of blocks, each a 16-bit ID, a
// 16-bit data size and the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {
namespace unzip {

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraNtfs = 0x000a;
constexpr std::uint16_t kExtraExtendedTimestamp = 0x5455; // "UT"
constexpr std::uint16_t kExtraOldUnix = 0x5855;           // "UX"

struct ExtraBlock
{
    const unsigned char *data = nullptr;
    std::uint16_t size = 0;
};

// The first block with the given ID. The search ends, without a result,
// at a block whose data would run past the end of the field.
bool FindExtraBlock(const unsigned char *extra, std::size_t length, std::uint16_t id, ExtraBlock *block);

} // namespace unzip
} // namespace velmor
