/*
 * Gives positioned reads over an archive file and finds the end record from the file's tail. A
 * ZipSource takes a handle through attach, closes it only if told to, and answers small reads from
 * two cached blocks; larger ones go straight to the caller's buffer unless a block already holds
 * them. FindEndRecord uses the same reads, stepping backwards window by window.
 */
#include "zipcontainer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmor {
namespace unzip {

namespace {

// Reads up to this size are served from (and refill) the block cache.
constexpr std::uint32_t kSmallRead = 4096;

constexpr unsigned char kEndRecordSignature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::uint64_t kEndRecordSearchRange = 65535;
constexpr std::uint32_t kSearchStep = 1024;
// The 4 extra bytes make neighbouring windows overlap, so a signature across a step is still seen
// whole. In a file of 10000 bytes the first window covers 8972 to 9999 and the second 7948 to
// 8975.
constexpr std::uint32_t kSearchWindow = kSearchStep + 4;

} // namespace

ZipSource::~ZipSource()
{
    close();
}

bool ZipSource::attach(platform::FileHandle file, bool closeOnRelease)
{
    close();
    if (file == platform::kInvalidFile)
        return false;
    m_file = file;
    m_closeOnRelease = closeOnRelease;
    // The archive starts at the file's first byte; positioned reads need
    // a file that has a size (not a pipe).
    std::uint64_t size = 0;
    // A file without a size still attaches, but size and the reads then return false.
    m_seekable = platform::fileSize(m_file, &size);
    m_startOffset = 0;
    m_cache[0].length = m_cache[1].length = 0;
    return true;
}

void ZipSource::close()
{
    if (m_file != platform::kInvalidFile && m_closeOnRelease)
        platform::closeFile(m_file);
    m_file = platform::kInvalidFile;
    m_seekable = false;
    m_cache[0].length = m_cache[1].length = 0;
}

bool ZipSource::size(std::uint64_t *size) const
{
    if (!m_seekable)
        return false;
    std::uint64_t end = 0;
    if (!platform::fileSize(m_file, &end) || end < m_startOffset)
        return false;
    *size = end - m_startOffset;
    return true;
}

bool ZipSource::read(std::uint64_t position, void *buffer, std::uint32_t count)
{
    if (!m_seekable)
        return false;
    if (count == 0)
        return true;
    // Rules out wrapping, so the sums at + count below can be compared directly.
    if (position > UINT64_MAX - m_startOffset - count)
        return false;
    const std::uint64_t at = m_startOffset + position;

    for (int i = 0; i < 2; ++i) {
        const CachedBlock &block = m_cache[i];
        if (at >= block.start && at + count <= block.start + block.length) {
            std::memcpy(buffer, block.bytes.get() + (at - block.start), count);
            m_lastUsed = i;
            return true;
        }
    }
    std::uint32_t got = 0;
    if (count <= kSmallRead) {
        // The block not used last is refilled, so reads that alternate between two places, such as
        // directory headers and entry data, can keep a block for each.
        const int victim = 1 - m_lastUsed;
        CachedBlock &block = m_cache[victim];
        if (!block.bytes) {
            block.bytes.reset(new (std::nothrow) unsigned char[kBlockSize]);
            if (!block.bytes)
                return false;
        }
        // Emptied before the read, so that a failure cannot leave the old range describing
        // overwritten bytes.
        block.length = 0;
        if (!platform::readFileAt(m_file, at, block.bytes.get(), kBlockSize, &got))
            return false;
        block.start = at;
        block.length = got;
        m_lastUsed = victim;
        if (got < count)
            return false;
        std::memcpy(buffer, block.bytes.get(), count);
        return true;
    }
    return platform::readFileAt(m_file, at, buffer, count, &got) && got == count;
}

// Uses a cached block if one fits but changes neither the blocks nor m_lastUsed, so a pass over
// scattered local headers does not push out the directory's blocks.
bool ZipSource::readUncached(std::uint64_t position, void *buffer, std::uint32_t count)
{
    if (!m_seekable)
        return false;
    if (position > UINT64_MAX - m_startOffset - count)
        return false;
    const std::uint64_t at = m_startOffset + position;
    for (const CachedBlock &block : m_cache) {
        if (at >= block.start && at + count <= block.start + block.length) {
            std::memcpy(buffer, block.bytes.get() + (at - block.start), count);
            return true;
        }
    }
    std::uint32_t got = 0;
    return platform::readFileAt(m_file, at, buffer, count, &got) && got == count;
}

bool FindEndRecord(ZipSource &source, std::uint64_t *position)
{
    std::uint64_t fileSize = 0;
    if (!source.size(&fileSize))
        return false;
    const std::uint64_t range = std::min(kEndRecordSearchRange, fileSize);
    if (range <= 4)
        return false;

    std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[kSearchWindow]);
    if (!window)
        return false;
    for (std::uint64_t k = 1;; ++k) {
        const std::uint64_t distance = std::min<std::uint64_t>(4 + kSearchStep * k, range);
        const std::uint64_t start = fileSize - distance;
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSearchWindow, distance));
        if (!source.read(start, window.get(), length))
            return false;
        // Runs from the window's end downwards, so the signature nearest the end of the file wins.
        for (std::uint32_t i = length - 4 + 1; i-- > 0;) {
            if (std::memcmp(window.get() + i, kEndRecordSignature, 4) == 0) {
                *position = start + i;
                return true;
            }
        }
        if (distance == range)
            return false;
    }
}

} // namespace unzip
} // namespace velmor
