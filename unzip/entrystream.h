// The entry whose data is being read: compressed blocks from the archive,
// traditional PKWARE decryption, zlib's raw inflate.
#pragma once

#include "zipcontainer.h"

#include <zlib.h>

namespace velmor {
namespace unzip {

struct EntryStream
{
    std::unique_ptr<unsigned char[]> readBuffer; // kBlockSize bytes
    const unsigned char *input = nullptr;        // unconsumed input in readBuffer
    std::uint32_t inputAvailable = 0;
    std::uint64_t rawPosition = 0; // archive offset of the next compressed byte

    z_stream inflater{};
    bool inflaterReady = false;
    bool inflaterFailed = false;

    std::uint64_t remainingCompressed = 0;
    std::uint64_t remainingUncompressed = 0;
    std::uint64_t compressedSize = 0;
    std::uint16_t method = 0;
    std::uint64_t prefixLength = 0;

    bool encrypted = false;
    std::uint32_t keys[3] = {0, 0, 0};
    std::uint32_t headerBytesToSkip = 0;
    unsigned char checkByte = 0;

    std::uint32_t expectedCrc = 0;
    std::uint32_t crc = 0;
    bool finished = false;

    std::uint64_t extraOffset = 0;
    std::uint16_t extraLength = 0;
};

} // namespace unzip
} // namespace velmor
