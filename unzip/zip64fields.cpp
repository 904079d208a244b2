/*
 * Fills in 64-bit sizes and offsets from the Zip64 block of an extra field.
 */
#include "zip64fields.h"

#include "bytes.h"
#include "extrafield.h"

namespace velmor {
namespace unzip {

bool ApplyZip64Fields(const unsigned char *extra, std::size_t length, DirectoryHeader *header)
{
    std::uint64_t *const fields[] = {&header->uncompressedSize, &header->compressedSize,
                                     &header->localHeaderOffset};
    ExtraBlock block;
    bool found = false;
    std::size_t at = 0;
    for (std::uint64_t *field : fields) {
        if (*field != kZip64Sentinel)
            continue;
        // Looked up once, and only when a field needs it: a header without sentinels succeeds with
        // no block.
        if (!found && !FindExtraBlock(extra, length, kExtraZip64, &block))
            return false;
        found = true;
        // Skipped fields take no room: if only compressed size and offset are sentinels, they lie
        // at 0 and 8. On failure, earlier fields may already be replaced.
        if (at + 8 > block.size)
            return false;
        *field = le64(block.data + at);
        at += 8;
    }
    return true;
}

bool LocalZip64Sizes(const unsigned char *extra, std::size_t length, std::uint64_t *uncompressed,
                     std::uint64_t *compressed)
{
    ExtraBlock block;
    if (!FindExtraBlock(extra, length, kExtraZip64, &block) || block.size < 16)
        return false;
    *uncompressed = le64(block.data);
    *compressed = le64(block.data + 8);
    return true;
}

} // namespace unzip
} // namespace velmor
