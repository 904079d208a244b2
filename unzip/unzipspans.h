// Where each entry's bytes lie in a package, and its content, for tools that
// describe a package byte by byte (velmor-unzip spans, the publishing
// tool's self-check). The same checked layout and streams as UnzipItem.
#pragma once

#include "unzip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct UnzipEntrySpan
{
    std::string name;         // the name exactly as stored (its bytes, not sanitised)
    std::uint64_t offset = 0; // the local header's first byte in the file
    std::uint64_t length = 0; // bytes from offset through its data and data descriptor
    std::uint64_t size = 0;   // uncompressed size
    std::uint32_t crc32 = 0;
};

// The span of entry index. UZR_BAD_ARCHIVE when its local header does not
// check against its directory header.
UnzipResult UnzipGetEntrySpan(UnzipHandle handle, std::int32_t index, UnzipEntrySpan *span);

// The central directory's first byte in the file and the bytes from there
// to the end of the file (the directory, any Zip64 end record and locator,
// the end record and its comment).
UnzipResult UnzipGetDirectorySpan(UnzipHandle handle, std::uint64_t *offset, std::uint64_t *size);

// Hands the content of entry index to sink block by block; sink returns
// false to stop (UZR_WRITE_FAILED). UZR_OK only once all of it has been
// delivered and checked against the entry's size and CRC-32.
UnzipResult UnzipReadItem(UnzipHandle handle, std::int32_t index,
                          const std::function<bool(const unsigned char *, std::size_t)> &sink);
