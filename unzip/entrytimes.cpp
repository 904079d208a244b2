#include "entrytimes.h"

#include "bytes.h"
#include "extrafield.h"

namespace velmor {
namespace unzip {

namespace {

enum TimeKind { kWrite, kAccess, kCreation, kTimeKinds };

struct FoundTimes
{
    std::uint64_t value[kTimeKinds] = {0, 0, 0};
    bool found[kTimeKinds] = {false, false, false};

    void offer(TimeKind kind, std::uint64_t fileTime)
    {
        if (!found[kind]) {
            value[kind] = fileTime;
            found[kind] = true;
        }
    }
};

std::uint64_t unixSecondsToFileTime(std::int32_t seconds)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds) + 11644473600LL) * 10000000ULL;
}

// "UT": a flags byte, then a signed 32-bit count of seconds since 1970 for
// each flag set (bit 0 modification, 1 access, 2 creation) as far as the
// block holds them: the directory header's usually holds only the first.
void extendedTimestamp(const ExtraBlock &block, FoundTimes *times)
{
    if (block.size < 1)
        return;
    const unsigned char flags = block.data[0];
    std::size_t at = 1;
    for (int kind = kWrite; kind < kTimeKinds; ++kind) {
        if ((flags & (1u << kind)) == 0)
            continue;
        if (at + 4 > block.size)
            return;
        times->offer(static_cast<TimeKind>(kind),
                     unixSecondsToFileTime(static_cast<std::int32_t>(le32(block.data + at))));
        at += 4;
    }
}

// NTFS: four reserved bytes, then tagged attributes; tag 1 holds the
// modification, access and creation times as 64-bit file times. Zero
// means not set; values past the signed range are not times.
void ntfsTimes(const ExtraBlock &block, FoundTimes *times)
{
    std::size_t at = 4;
    while (at + 4 <= block.size) {
        const std::uint16_t tag = le16(block.data + at);
        const std::uint16_t size = le16(block.data + at + 2);
        at += 4;
        if (size > block.size - at)
            return;
        if (tag == 1 && size >= 24) {
            for (int kind = kWrite; kind < kTimeKinds; ++kind) {
                const std::uint64_t fileTime = le64(block.data + at + 8 * kind);
                if (fileTime != 0 && fileTime <= static_cast<std::uint64_t>(INT64_MAX))
                    times->offer(static_cast<TimeKind>(kind), fileTime);
            }
            return;
        }
        at += size;
    }
}

// The old Unix field: the access time, then the modification time, in
// signed 32-bit seconds since 1970 (user and group ids may follow).
void oldUnixTimes(const ExtraBlock &block, FoundTimes *times)
{
    if (block.size < 8)
        return;
    times->offer(kAccess, unixSecondsToFileTime(static_cast<std::int32_t>(le32(block.data))));
    times->offer(kWrite, unixSecondsToFileTime(static_cast<std::int32_t>(le32(block.data + 4))));
}

} // namespace

void ApplyExactTimes(const ExtraFields &extra, UnzipEntry *entry)
{
    // Nothing to look for in the usual archive without extra fields.
    if (extra.localLength == 0 && extra.centralLength == 0)
        return;
    const struct {
        std::uint16_t id;
        void (*read)(const ExtraBlock &, FoundTimes *);
    } sources[] = {
        {kExtraExtendedTimestamp, extendedTimestamp},
        {kExtraNtfs, ntfsTimes},
        {kExtraOldUnix, oldUnixTimes},
    };
    FoundTimes times;
    for (const auto &source : sources) {
        ExtraBlock block;
        if (FindExtraBlock(extra.local, extra.localLength, source.id, &block))
            source.read(block, &times);
        if (FindExtraBlock(extra.central, extra.centralLength, source.id, &block))
            source.read(block, &times);
    }
    std::uint64_t *const targets[kTimeKinds] = {&entry->writeTime, &entry->accessTime, &entry->creationTime};
    for (int kind = kWrite; kind < kTimeKinds; ++kind) {
        if (times.found[kind])
            *targets[kind] = times.value[kind];
    }
}

} // namespace unzip
} // namespace velmor
