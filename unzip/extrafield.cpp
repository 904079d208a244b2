/*
 * Walks the blocks of an extra field by their declared sizes. The result points into the caller's
 * bytes, so it is valid only as long as they are.
 */
#include "extrafield.h"

#include "bytes.h"

namespace velmor {
namespace unzip {

bool FindExtraBlock(const unsigned char *extra, std::size_t length, std::uint16_t id, ExtraBlock *block)
{
    std::size_t offset = 0;
    while (length - offset >= 4) { // offset never passes length
        const std::uint16_t blockId = le16(extra + offset);
        const std::uint16_t size = le16(extra + offset + 2);
        // Cannot wrap, because the loop guarantees four bytes here.
        if (size > length - offset - 4)
            return false;
        if (blockId == id) {
            block->data = extra + offset + 4;
            block->size = size;
            return true;
        }
        offset += 4 + static_cast<std::size_t>(size);
    }
    return false;
}

} // namespace unzip
} // namespace velmor
