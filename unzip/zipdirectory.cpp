#include "zipcontainer.h"

#include "bytes.h"
#include "entrystream.h"

#include <new>

namespace velmor {
namespace unzip {

namespace {

constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint32_t kDirectoryHeaderSize = 46;
constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;

int ReadDirectoryHeader(ZipDirectory &directory)
{
    unsigned char fixed[kDirectoryHeaderSize];
    const std::uint64_t at = directory.prefixLength + directory.currentHeaderOffset;
    if (!directory.source.read(at, fixed, sizeof fixed))
        return ZE_IO_ERROR;
    if (le32(fixed) != kDirectoryHeaderSignature)
        return ZE_BAD_ARCHIVE;

    DirectoryHeader header;
    header.versionMadeBy = le16(fixed + 4);
    header.versionNeeded = le16(fixed + 6);
    header.flags = le16(fixed + 8);
    header.method = le16(fixed + 10);
    header.dosDateTime = le32(fixed + 12);
    header.crc = le32(fixed + 16);
    header.compressedSize = le32(fixed + 20);
    header.uncompressedSize = le32(fixed + 24);
    header.nameLength = le16(fixed + 28);
    header.extraLength = le16(fixed + 30);
    header.commentLength = le16(fixed + 32);
    header.diskStart = le16(fixed + 34);
    header.internalAttributes = le16(fixed + 36);
    header.externalAttributes = le32(fixed + 38);
    header.localHeaderOffset = le32(fixed + 42);

    directory.currentName.resize(header.nameLength);
    if (header.nameLength != 0
        && !directory.source.read(at + kDirectoryHeaderSize, &directory.currentName[0],
                                  header.nameLength))
        return ZE_IO_ERROR;
    directory.current = header;
    return ZE_OK;
}

} // namespace

ZipDirectory::ZipDirectory() = default;
ZipDirectory::~ZipDirectory() = default;

int OpenZipDirectory(const char16_t *path, std::unique_ptr<ZipDirectory> *result)
{
    std::unique_ptr<ZipDirectory> directory(new (std::nothrow) ZipDirectory);
    if (!directory)
        return ZE_NO_MEMORY;
    ZipSource &source = directory->source;
    if (!source.open(path))
        return ZE_IO_ERROR;

    std::uint64_t endRecord = 0;
    if (!FindEndRecord(source, &endRecord))
        return ZE_IO_ERROR;
    unsigned char record[kEndRecordSize];
    if (!source.read(endRecord, record, sizeof record))
        return ZE_IO_ERROR;
    const std::uint16_t thisDisk = le16(record + 4);
    const std::uint16_t directoryDisk = le16(record + 6);
    const std::uint16_t entriesHere = le16(record + 8);
    const std::uint16_t entriesTotal = le16(record + 10);
    const std::uint32_t directorySize = le32(record + 12);
    const std::uint32_t directoryOffset = le32(record + 16);
    if (thisDisk != 0 || directoryDisk != 0 || entriesHere != entriesTotal)
        return ZE_BAD_ARCHIVE;
    const std::uint64_t directoryEnd =
        static_cast<std::uint64_t>(directoryOffset) + directorySize;
    if (endRecord < directoryEnd)
        return ZE_BAD_ARCHIVE;

    directory->entryCount = entriesHere;
    directory->prefixLength = endRecord - directoryEnd;
    directory->centralDirectoryOffset = directoryOffset;
    directory->centralDirectorySize = directorySize;
    directory->endRecordPosition = endRecord;
    source.resetStartOffset();
    GoToFirstEntry(*directory);
    *result = std::move(directory);
    return ZE_OK;
}

int GoToFirstEntry(ZipDirectory &directory)
{
    directory.currentIndex = 0;
    directory.currentHeaderOffset = directory.centralDirectoryOffset;
    const int code = ReadDirectoryHeader(directory);
    directory.currentValid = code == ZE_OK;
    return code;
}

int GoToNextEntry(ZipDirectory &directory)
{
    if (!directory.currentValid)
        return ZE_BAD_PARAMETER;
    if (directory.currentIndex + 1 >= directory.entryCount)
        return ZE_BAD_PARAMETER;
    const DirectoryHeader &header = directory.current;
    directory.currentHeaderOffset += kDirectoryHeaderSize + header.nameLength
                                     + header.extraLength + header.commentLength;
    directory.currentIndex += 1;
    const int code = ReadDirectoryHeader(directory);
    directory.currentValid = code == ZE_OK;
    return code;
}

int GoToEntry(ZipDirectory &directory, std::uint32_t index)
{
    if (index >= directory.entryCount)
        return ZE_BAD_PARAMETER;
    if (index < directory.currentIndex) {
        const int code = GoToFirstEntry(directory);
        if (code != ZE_OK)
            return code;
    }
    // A header that cannot be read ends the walk: every later index lies
    // behind it, so they fail at once rather than walking again.
    if (!directory.currentValid)
        return ZE_BAD_ARCHIVE;
    while (directory.currentIndex < index) {
        const int code = GoToNextEntry(directory);
        if (code != ZE_OK)
            return code;
    }
    return ZE_OK;
}

int CheckLocalHeader(ZipDirectory &directory, LocalHeaderInfo *info)
{
    if (!directory.currentValid)
        return ZE_BAD_PARAMETER;
    const DirectoryHeader &header = directory.current;
    const std::uint64_t at = header.localHeaderOffset;
    unsigned char local[kLocalHeaderSize];
    if (!directory.source.read(directory.prefixLength + at, local, sizeof local))
        return ZE_IO_ERROR;
    if (le32(local) != kLocalHeaderSignature)
        return ZE_BAD_ARCHIVE;
    const std::uint16_t flags = le16(local + 6);
    const std::uint16_t method = le16(local + 8);
    if (method != header.method || (header.method != 0 && header.method != 8))
        return ZE_BAD_ARCHIVE;
    if ((flags & kFlagDataDescriptor) == 0) {
        if (le32(local + 14) != header.crc || le32(local + 18) != header.compressedSize
            || le32(local + 22) != header.uncompressedSize)
            return ZE_BAD_ARCHIVE;
    }
    const std::uint16_t nameLength = le16(local + 26);
    if (nameLength != header.nameLength)
        return ZE_BAD_ARCHIVE;
    const std::uint16_t extraLength = le16(local + 28);
    info->extraOffset = at + kLocalHeaderSize + nameLength;
    info->extraLength = extraLength;
    info->dataOffset = info->extraOffset + extraLength;
    return ZE_OK;
}

} // namespace unzip
} // namespace velmor

