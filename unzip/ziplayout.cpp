// The layout check of an archive at open: where each entry's bytes lie.
#include "zipcontainer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmor {
namespace unzip {

namespace {

struct Span
{
    std::uint64_t start;
    std::uint64_t end; // one past the last byte
};

// The bytes of the current entry from its local header to the end of its
// compressed data, as the extraction reads them. False when its local
// header does not check: such an entry is never unpacked.
bool EntrySpan(ZipDirectory &directory, Span *span)
{
    LocalHeaderInfo local;
    if (CheckLocalHeader(directory, &local, false) != ZE_OK)
        return false;
    // Sizes come from the archive: an end that would wrap past 2^64 lies
    // beyond any directory.
    const std::uint64_t size = directory.current.compressedSize;
    span->start = directory.current.localHeaderOffset;
    span->end = size > UINT64_MAX - local.dataOffset ? UINT64_MAX : local.dataOffset + size;
    return true;
}

} // namespace

int CheckEntryLayout(ZipDirectory &directory)
{
    std::uint64_t declaredSize = 0;
    auto offsets = std::make_shared<std::vector<std::uint64_t>>();
    std::vector<Span> spans;
    // No more headers than the directory's bytes can hold, whatever count
    // the end record claims.
    constexpr std::uint64_t kSmallestHeader = 46;
    const std::uint64_t reachable =
        std::min<std::uint64_t>(directory.entryCount, directory.centralDirectorySize / kSmallestHeader + 1);
    try {
        spans.reserve(reachable);
        offsets->reserve(reachable);
    } catch (const std::bad_alloc &) {
        return ZE_NO_MEMORY;
    }
    // The walk ends at a directory header that cannot be read: the entries
    // behind it cannot be reached either.
    for (std::uint32_t i = 0; i < directory.entryCount; ++i) {
        if ((i == 0 ? GoToFirstEntry(directory) : GoToNextEntry(directory)) != ZE_OK)
            break;
        try {
            offsets->push_back(directory.currentHeaderOffset);
        } catch (const std::bad_alloc &) {
            return ZE_NO_MEMORY;
        }
        const std::uint64_t size = directory.current.uncompressedSize;
        declaredSize = size > UINT64_MAX - declaredSize ? UINT64_MAX : declaredSize + size;
        Span span;
        if (!EntrySpan(directory, &span))
            continue;
        if (span.end > directory.centralDirectoryOffset)
            return ZE_BAD_ARCHIVE;
        try {
            spans.push_back(span);
        } catch (const std::bad_alloc &) {
            return ZE_NO_MEMORY;
        }
    }
    directory.declaredSize = declaredSize;
    directory.headerOffsets = std::move(offsets);
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end)
            return ZE_BAD_ARCHIVE;
    }
    return ZE_OK;
}

} // namespace unzip
} // namespace velmor
