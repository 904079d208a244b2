/*
 * Answers whether an open file already equals an archive entry, trying the cheap tests before the
 * bytes. Size and permission come from the entry's cached record; the content is unpacked block by
 * block through the handle's own walk, entry stream and buffers, so calls on one handle must not
 * overlap. The return code tells only whether an answer was reached, and the answer itself travels
 * in *same.
 */
#include "unzipcompare.h"

#include "unzipreader.h"

#include "platform/folder.h"

#include <cstring>
#include <new>

using namespace velmor::unzip;
namespace platform = velmor::platform;

namespace {

// Needs the entry stream open, both buffers allocated and *same already false, since it writes
// *same only on a full match.
UnzipResult compareEntryData(UnzipReader &reader, platform::FileHandle file, bool *same)
{
    ZipDirectory &directory = *reader.directory;
    unsigned char *entryBytes = reader.outputBuffer.get();
    unsigned char *fileBytes = reader.compareBuffer.get();
    std::uint64_t position = 0;
    for (;;) {
        bool end = false;
        const int n = ReadEntryData(directory, entryBytes, kBlockSize, &end);
        if (n == ZE_BAD_PASSWORD)
            return UZR_BAD_PASSWORD;
        if (n < 0)
            return UZR_DECOMPRESS_FAILED;
        if (n > 0) {
            std::uint32_t read = 0;
            if (!platform::readFileAt(file, position, fileBytes, static_cast<std::uint32_t>(n), &read))
                return UZR_READ_FAILED;
            if (read != static_cast<std::uint32_t>(n) || std::memcmp(entryBytes, fileBytes, read) != 0)
                return UZR_OK; // different: *same stays false
            position += read;
        }
        // Looked at after the bytes, because the last block and the end arrive in one call. An
        // empty entry gives n == 0 with end set and so counts as the same.
        if (end) {
            *same = true;
            return UZR_OK;
        }
        // Neither bytes nor an end: going on would loop forever.
        if (n == 0)
            return UZR_DECOMPRESS_FAILED;
    }
}

} // namespace

UnzipResult UnzipCompareItem(UnzipHandle handle, std::int32_t index, platform::FileHandle file, bool *same)
{
    if (same == nullptr)
        return UZR_BAD_ARGUMENT;
    *same = false;
    if (handle == nullptr || file == platform::kInvalidFile)
        return UZR_BAD_ARGUMENT;
    if (handle->kind != 1 || handle->reader == nullptr)
        return UZR_WRONG_HANDLE;
    UnzipReader &reader = *handle->reader;
    if (index < 0 || static_cast<std::uint32_t>(index) >= reader.directory->entryCount)
        return UZR_BAD_ARGUMENT;
    const UnzipResult built = BuildEntryRecord(reader, index);
    if (built != UZR_OK)
        return built;
    const UnzipEntry &entry = reader.cachedEntry;
    if ((entry.attributes & kUnzipAttributeDirectory) != 0)
        return UZR_BAD_ARGUMENT;
    // The cheap differences first: a size or permission that differs
    // answers without reading anything.
    std::uint64_t size = 0;
    if (!platform::fileSize(file, &size))
        return UZR_READ_FAILED;
    // Equal sizes also spare the byte loop a check for file data beyond the entry's end.
    if (size != entry.size || !platform::fileIsAsUnpacked(file, entry.attributes, reader.cachedUnixMode))
        return UZR_OK;
    ZipDirectory &directory = *reader.directory;
    // A record taken from the cache does not move the walk, so the entry is made current here
    // before its data is opened.
    if (GoToEntry(directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;
    if (!reader.outputBuffer)
        reader.outputBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (!reader.compareBuffer)
        reader.compareBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (!reader.outputBuffer || !reader.compareBuffer)
        return UZR_DECOMPRESS_FAILED;
    UnzipResult result = UZR_DECOMPRESS_FAILED;
    if (OpenEntryData(directory, reader.hasPassword ? reader.password.c_str() : nullptr) == ZE_OK)
        result = compareEntryData(reader, file, same);
    // Reached after a failed open and an early difference too, so the stream does not stay open
    // for the next entry.
    CloseEntryData(directory);
    if (result != UZR_OK)
        *same = false;
    return result;
}
