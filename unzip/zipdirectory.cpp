/*
 * Opens a ZIP archive from its end record and keeps a cursor on one central directory entry.
 * Opening copies the end record's numbers into the ZipDirectory, has the entry layout checked and
 * puts the cursor on the first entry. The GoTo functions move the cursor by setting currentIndex
 * and currentHeaderOffset and reading the header there; currentValid records whether that worked,
 * and GoToNextEntry and CheckLocalHeader refuse to run without it. Offsets are kept relative to
 * the archive, and prefixLength is added when a file position is needed.
 */
#include "zipcontainer.h"

#include "bytes.h"
#include "directoryend.h"
#include "entrystream.h"
#include "zip64fields.h"

#include <new>

namespace velmor {
namespace unzip {

namespace {

constexpr std::uint32_t kDirectoryHeaderSize = 46;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;

// Reads the fixed 46 bytes, then the name and the extra field that follow them. current is
// replaced only once everything has been read, while currentName and currentExtra change earlier,
// so after a failure they may belong to different entries. The callers therefore set currentValid
// from the result.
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
    directory.currentExtra.resize(header.extraLength);
    if (header.nameLength != 0
        && !directory.source.read(at + kDirectoryHeaderSize, &directory.currentName[0],
                                  header.nameLength))
        return ZE_IO_ERROR;
    if (header.extraLength != 0
        && !directory.source.read(at + kDirectoryHeaderSize + header.nameLength,
                                  &directory.currentExtra[0], header.extraLength))
        return ZE_IO_ERROR;
    // A sentinel in a 32-bit field means that the real value stands in the Zip64 block of the
    // extra field. A false result does not fail the read: the walk can go on past this entry, and
    // CheckLocalHeader refuses it.
    if (header.compressedSize == kZip64Sentinel || header.uncompressedSize == kZip64Sentinel
        || header.localHeaderOffset == kZip64Sentinel)
        header.zip64Complete = ApplyZip64Fields(
            reinterpret_cast<const unsigned char *>(directory.currentExtra.data()),
            directory.currentExtra.size(), &header);
    directory.current = header;
    return ZE_OK;
}

// The sizes of a local header that moved them into its Zip64 block.
int ReadLocalZip64Sizes(ZipDirectory &directory, const LocalHeaderInfo &info, std::uint64_t *uncompressed,
                        std::uint64_t *compressed)
{
    std::string extra(info.extraLength, '\0');
    if (info.extraLength != 0
        && !directory.source.read(directory.prefixLength + info.extraOffset, &extra[0], info.extraLength))
        return ZE_IO_ERROR;
    if (!LocalZip64Sizes(reinterpret_cast<const unsigned char *>(extra.data()), extra.size(), uncompressed,
                         compressed))
        return ZE_BAD_ARCHIVE;
    return ZE_OK;
}

} // namespace

ZipDirectory::ZipDirectory() = default;
ZipDirectory::~ZipDirectory() = default;

int OpenZipDirectory(const char16_t *path, std::unique_ptr<ZipDirectory> *result)
{
    const platform::FileHandle file = platform::openForReading(path);
    if (file == platform::kInvalidFile)
        return ZE_IO_ERROR;
    return OpenZipDirectory(file, true, result);
}

int OpenZipDirectory(platform::FileHandle file, bool closeOnRelease, std::unique_ptr<ZipDirectory> *result)
{
    std::unique_ptr<ZipDirectory> directory(new (std::nothrow) ZipDirectory);
    // The source does not hold the handle yet, so it is closed by hand here. After attach,
    // ZipSource's destructor does it on each early return if closeOnRelease is set.
    if (!directory) {
        if (closeOnRelease)
            platform::closeFile(file);
        return ZE_NO_MEMORY;
    }
    ZipSource &source = directory->source;
    if (!source.attach(file, closeOnRelease))
        return ZE_IO_ERROR;

    std::uint64_t endRecord = 0;
    if (!FindEndRecord(source, &endRecord))
        return ZE_IO_ERROR;
    DirectoryEnd end;
    const int code = ReadDirectoryEnd(source, endRecord, &end);
    if (code != ZE_OK)
        return code;

    directory->entryCount = end.entryCount;
    directory->prefixLength = end.prefixLength;
    directory->centralDirectoryOffset = end.directoryOffset;
    directory->centralDirectorySize = end.directorySize;
    directory->endRecordPosition = endRecord;
    source.resetStartOffset();
    // The check walks the headers, which moves the cursor and fills headerOffsets and
    // declaredSize, so the cursor is put back afterwards. An archive whose first header cannot be
    // read still opens, with currentValid false.
    const int layout = CheckEntryLayout(*directory);
    if (layout != ZE_OK)
        return layout;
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
    // The step needs the lengths of the current header, so an invalid cursor cannot advance. A
    // header with a 9-byte name, no extra field and a 5-byte comment takes 46 + 9 + 0 + 5 = 60
    // bytes.
    directory.currentHeaderOffset += kDirectoryHeaderSize + header.nameLength
                                     + header.extraLength + header.commentLength;
    directory.currentIndex += 1;
    const int code = ReadDirectoryHeader(directory);
    directory.currentValid = code == ZE_OK;
    return code;
}

// Makes a second cursor over the same file without searching for the end record or checking the
// layout again. It has its own source and cache but shares the headerOffsets table. The handle is
// attached without ownership, so where the first directory closes it on release, that directory
// must outlive this one.
int OpenZipDirectoryAgain(const ZipDirectory &directory, std::unique_ptr<ZipDirectory> *result)
{
    if (!directory.headerOffsets)
        return ZE_BAD_PARAMETER;
    std::unique_ptr<ZipDirectory> again(new (std::nothrow) ZipDirectory);
    if (!again)
        return ZE_NO_MEMORY;
    if (!again->source.attach(directory.source.file(), false))
        return ZE_IO_ERROR;
    again->entryCount = directory.entryCount;
    again->prefixLength = directory.prefixLength;
    again->centralDirectoryOffset = directory.centralDirectoryOffset;
    again->centralDirectorySize = directory.centralDirectorySize;
    again->endRecordPosition = directory.endRecordPosition;
    again->declaredSize = directory.declaredSize;
    again->headerOffsets = directory.headerOffsets;
    GoToFirstEntry(*again);
    *result = std::move(again);
    return ZE_OK;
}

// Jumps through headerOffsets, which holds the headers that the walk at open could read. If 10
// entries are declared and the fifth header fails, the table has 4 offsets and index 7 gives
// ZE_BAD_ARCHIVE.
int GoToEntry(ZipDirectory &directory, std::uint32_t index)
{
    if (index >= directory.entryCount)
        return ZE_BAD_PARAMETER;
    if (index == directory.currentIndex && directory.currentValid)
        return ZE_OK;
    // A header that cannot be read ends every walk: the entries behind it
    // cannot be found.
    if (!directory.headerOffsets || index >= directory.headerOffsets->size())
        return ZE_BAD_ARCHIVE;
    directory.currentIndex = index;
    directory.currentHeaderOffset = (*directory.headerOffsets)[index];
    const int code = ReadDirectoryHeader(directory);
    directory.currentValid = code == ZE_OK;
    return code;
}

int CheckLocalHeader(ZipDirectory &directory, LocalHeaderInfo *info, bool fillCache)
{
    if (!directory.currentValid)
        return ZE_BAD_PARAMETER;
    const DirectoryHeader &header = directory.current;
    // Every local header lies before the central directory; this also
    // keeps the positions below from wrapping around.
    if (!header.zip64Complete || header.localHeaderOffset >= directory.centralDirectoryOffset)
        return ZE_BAD_ARCHIVE;
    const std::uint64_t at = header.localHeaderOffset;
    unsigned char local[kLocalHeaderSize];
    const std::uint64_t position = directory.prefixLength + at;
    if (!(fillCache ? directory.source.read(position, local, sizeof local)
                    : directory.source.readUncached(position, local, sizeof local)))
        return ZE_IO_ERROR;
    if (le32(local) != kLocalHeaderSignature)
        return ZE_BAD_ARCHIVE;
    const std::uint16_t flags = le16(local + 6);
    const std::uint16_t method = le16(local + 8);
    if (method != header.method || (header.method != 0 && header.method != 8))
        return ZE_BAD_ARCHIVE;
    const std::uint16_t nameLength = le16(local + 26);
    if (nameLength != header.nameLength)
        return ZE_BAD_ARCHIVE;
    const std::uint16_t extraLength = le16(local + 28);
    // These offsets leave out prefixLength. With a 30-byte local header at 1000, an 8-byte name
    // and 4 bytes of extra field, extraOffset is 1038 and dataOffset 1042. They must be set before
    // ReadLocalZip64Sizes, which reads from extraOffset.
    info->extraOffset = at + kLocalHeaderSize + nameLength;
    info->extraLength = extraLength;
    info->dataOffset = info->extraOffset + extraLength;
    // With the descriptor flag set, the CRC and sizes follow the data, so the local fields are not
    // compared and the directory's values are used.
    if ((flags & kFlagDataDescriptor) == 0) {
        std::uint64_t compressed = le32(local + 18);
        std::uint64_t uncompressed = le32(local + 22);
        if (compressed == kZip64Sentinel || uncompressed == kZip64Sentinel) {
            const int code = ReadLocalZip64Sizes(directory, *info, &uncompressed, &compressed);
            if (code != ZE_OK)
                return code;
        }
        if (le32(local + 14) != header.crc || compressed != header.compressedSize
            || uncompressed != header.uncompressedSize)
            return ZE_BAD_ARCHIVE;
    }
    return ZE_OK;
}

} // namespace unzip
} // namespace velmor

