/*
 * Locates an entry or the central directory in the file and streams an entry's content to a
 * callback. Archive offsets do not include prefixLength; it is added for reads and for the offsets
 * handed out. Spans and content both move the handle's single walk to the entry asked for, so
 * calls on one handle must not overlap and a sink must not use the handle it is being fed from.
 */
#include "unzipspans.h"

#include "bytes.h"
#include "unzipreader.h"

#include <memory>
#include <new>

using namespace velmor::unzip;

namespace {

constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// Null stands for every refusal, so callers report a handle of the wrong kind as UZR_BAD_ARGUMENT,
// not UZR_WRONG_HANDLE.
ZipDirectory *directoryOf(UnzipHandle handle, std::int32_t index)
{
    if (handle == nullptr || handle->kind != 1 || handle->reader == nullptr || !handle->reader->directory)
        return nullptr;
    ZipDirectory *directory = handle->reader->directory.get();
    if (index < 0 || static_cast<std::uint32_t>(index) >= directory->entryCount)
        return nullptr;
    return directory;
}

// The data descriptor after an entry's data: CRC-32 and both sizes, 4 or
// 8 bytes each (8 for an entry whose sizes needed Zip64), after an
// optional signature.
bool descriptorLength(ZipDirectory &directory, std::uint64_t at, std::uint64_t *length)
{
    unsigned char signature[4];
    if (!directory.source.readUncached(directory.prefixLength + at, signature, sizeof signature))
        return false;
    const DirectoryHeader &header = directory.current;
    // Decides between 4-byte and 8-byte sizes. With a signature the descriptor takes 4 + 4 + 8 =
    // 16 bytes, or 24 with Zip64; without one, 12 or 20.
    const bool zip64 = header.compressedSize >= 0xFFFFFFFFu || header.uncompressedSize >= 0xFFFFFFFFu;
    *length = (le32(signature) == kDataDescriptorSignature ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    return true;
}

} // namespace

UnzipResult UnzipGetEntrySpan(UnzipHandle handle, std::int32_t index, UnzipEntrySpan *span)
{
    ZipDirectory *directory = directoryOf(handle, index);
    if (directory == nullptr || span == nullptr)
        return UZR_BAD_ARGUMENT;
    if (GoToEntry(*directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;
    LocalHeaderInfo local;
    // The data offset has to come from the local header, whose extra field may differ in length
    // from the directory's. Passing false keeps a scan over many entries from pushing out cached
    // blocks.
    if (CheckLocalHeader(*directory, &local, false) != ZE_OK)
        return UZR_BAD_ARCHIVE;
    const DirectoryHeader &header = directory->current;
    std::uint64_t end = local.dataOffset + header.compressedSize;
    if ((header.flags & kFlagDataDescriptor) != 0) {
        std::uint64_t descriptor = 0;
        if (!descriptorLength(*directory, end, &descriptor))
            return UZR_READ_FAILED;
        end += descriptor;
    }
    // Both sides are still without prefixLength here, so they compare directly.
    if (end > directory->centralDirectoryOffset)
        return UZR_BAD_ARCHIVE;
    span->name = directory->currentName;
    // With a prefix of 100, a header at 50, data at 90, 200 compressed bytes and a 16-byte
    // descriptor, end is 306, offset 150 and length 256.
    span->offset = directory->prefixLength + header.localHeaderOffset;
    span->length = end - header.localHeaderOffset;
    span->size = header.uncompressedSize;
    span->crc32 = header.crc;
    return UZR_OK;
}

UnzipResult UnzipGetDirectorySpan(UnzipHandle handle, std::uint64_t *offset, std::uint64_t *size)
{
    if (handle == nullptr || handle->kind != 1 || handle->reader == nullptr || !handle->reader->directory
        || offset == nullptr || size == nullptr)
        return UZR_BAD_ARGUMENT;
    ZipDirectory &directory = *handle->reader->directory;
    std::uint64_t fileSize = 0;
    if (!directory.source.size(&fileSize))
        return UZR_READ_FAILED;
    *offset = directory.prefixLength + directory.centralDirectoryOffset;
    // Keeps the unsigned subtraction below from wrapping round.
    if (*offset > fileSize)
        return UZR_BAD_ARCHIVE;
    *size = fileSize - *offset;
    return UZR_OK;
}

// The blocks reach sink before the final check, so the receiver must treat them as provisional
// until UZR_OK. The buffer is reused for each block, so sink has to copy what it keeps; for an
// empty entry it is not called.
UnzipResult UnzipReadItem(UnzipHandle handle, std::int32_t index,
                          const std::function<bool(const unsigned char *, std::size_t)> &sink)
{
    ZipDirectory *directory = directoryOf(handle, index);
    if (directory == nullptr)
        return UZR_BAD_ARGUMENT;
    UnzipReader &reader = *handle->reader;
    if (GoToEntry(*directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;
    if (!reader.outputBuffer)
        reader.outputBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (!reader.outputBuffer)
        return UZR_DECOMPRESS_FAILED;
    if (OpenEntryData(*directory, reader.hasPassword ? reader.password.c_str() : nullptr) != ZE_OK) {
        CloseEntryData(*directory);
        return UZR_DECOMPRESS_FAILED;
    }
    UnzipResult result = UZR_DECOMPRESS_FAILED;
    for (;;) {
        bool end = false;
        const int n = ReadEntryData(*directory, reader.outputBuffer.get(), kBlockSize, &end);
        if (n == ZE_BAD_PASSWORD) {
            result = UZR_BAD_PASSWORD;
            break;
        }
        if (n < 0)
            break;
        if (n > 0 && !sink(reader.outputBuffer.get(), static_cast<std::size_t>(n))) {
            result = UZR_WRITE_FAILED;
            break;
        }
        if (end) {
            result = UZR_OK;
            break;
        }
        // No progress and no end would repeat forever; the result is still UZR_DECOMPRESS_FAILED.
        if (n == 0)
            break;
    }
    CloseEntryData(*directory);
    return result;
}
