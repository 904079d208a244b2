#include "directoryend.h"

#include "bytes.h"

#include <cstdint>

namespace velmor {
namespace unzip {

namespace {

constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint32_t kLocatorSize = 20;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64RecordSize = 56; // fixed part, up to the extensible data
constexpr std::uint32_t kZip64RecordSignature = 0x06064b50;
constexpr std::uint64_t kZip64RecordLeadIn = 12; // signature and the size field itself
constexpr std::uint64_t kSmallestDirectoryHeader = 46;
constexpr std::uint64_t kMaxEntries = INT32_MAX; // entries are indexed by a signed 32-bit number

constexpr std::uint16_t kSentinel16 = 0xFFFF;
constexpr std::uint32_t kSentinel32 = 0xFFFFFFFFu;

struct Fields
{
    std::uint64_t thisDisk = 0;
    std::uint64_t directoryDisk = 0;
    std::uint64_t entriesHere = 0;
    std::uint64_t entriesTotal = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
};

// A classic field may say "see the Zip64 record" or repeat its value;
// anything else contradicts it.
bool agrees(std::uint64_t classic, std::uint64_t sentinel, std::uint64_t zip64)
{
    return classic == sentinel || classic == zip64;
}

// The Zip64 record lies right before its locator. The locator gives its
// offset in the zip data; with bytes in front of the zip data it lies
// further on, where only a record without extensible data can be found.
bool findZip64Record(ZipSource &source, std::uint64_t locator, std::uint64_t recordOffset,
                     std::uint64_t *position, unsigned char record[kZip64RecordSize])
{
    const std::uint64_t candidates[] = {recordOffset, locator - kZip64RecordSize};
    for (std::uint64_t at : candidates) {
        if (locator < kZip64RecordSize || at > locator - kZip64RecordSize)
            continue;
        if (!source.read(at, record, kZip64RecordSize) || le32(record) != kZip64RecordSignature)
            continue;
        const std::uint64_t remaining = le64(record + 4);
        if (remaining < kZip64RecordSize - kZip64RecordLeadIn
            || remaining != locator - at - kZip64RecordLeadIn)
            continue;
        *position = at;
        return true;
    }
    return false;
}

// ZE_OK with the Zip64 fields and the record's position, ZE_BAD_PARAMETER
// when there is no locator (a classic archive).
int readZip64(ZipSource &source, std::uint64_t endRecord, Fields *fields, std::uint64_t *recordPosition,
              std::uint64_t *recordOffset)
{
    if (endRecord < kLocatorSize)
        return ZE_BAD_PARAMETER;
    const std::uint64_t locator = endRecord - kLocatorSize;
    unsigned char bytes[kLocatorSize];
    if (!source.read(locator, bytes, sizeof bytes))
        return ZE_IO_ERROR;
    if (le32(bytes) != kLocatorSignature)
        return ZE_BAD_PARAMETER;
    const std::uint32_t recordDisk = le32(bytes + 4);
    *recordOffset = le64(bytes + 8);
    const std::uint32_t totalDisks = le32(bytes + 16);
    if (recordDisk != 0 || totalDisks > 1)
        return ZE_BAD_ARCHIVE;

    unsigned char record[kZip64RecordSize];
    if (!findZip64Record(source, locator, *recordOffset, recordPosition, record)
        || *recordPosition < *recordOffset)
        return ZE_BAD_ARCHIVE;
    fields->thisDisk = le32(record + 16);
    fields->directoryDisk = le32(record + 20);
    fields->entriesHere = le64(record + 24);
    fields->entriesTotal = le64(record + 32);
    fields->directorySize = le64(record + 40);
    fields->directoryOffset = le64(record + 48);
    return ZE_OK;
}

} // namespace

int ReadDirectoryEnd(ZipSource &source, std::uint64_t endRecordPosition, DirectoryEnd *end)
{
    unsigned char record[kEndRecordSize];
    if (!source.read(endRecordPosition, record, sizeof record))
        return ZE_IO_ERROR;
    Fields classic;
    classic.thisDisk = le16(record + 4);
    classic.directoryDisk = le16(record + 6);
    classic.entriesHere = le16(record + 8);
    classic.entriesTotal = le16(record + 10);
    classic.directorySize = le32(record + 12);
    classic.directoryOffset = le32(record + 16);

    Fields fields = classic;
    std::uint64_t directoryEnd = endRecordPosition; // where the directory must end
    std::uint64_t recordPosition = 0;
    std::uint64_t recordOffset = 0;
    const int zip64 = readZip64(source, endRecordPosition, &fields, &recordPosition, &recordOffset);
    if (zip64 == ZE_OK) {
        if (!agrees(classic.thisDisk, kSentinel16, fields.thisDisk)
            || !agrees(classic.directoryDisk, kSentinel16, fields.directoryDisk)
            || !agrees(classic.entriesHere, kSentinel16, fields.entriesHere)
            || !agrees(classic.entriesTotal, kSentinel16, fields.entriesTotal)
            || !agrees(classic.directorySize, kSentinel32, fields.directorySize)
            || !agrees(classic.directoryOffset, kSentinel32, fields.directoryOffset))
            return ZE_BAD_ARCHIVE;
        // The directory ends where the Zip64 record begins, which is
        // where the locator says it is, bytes in front counted.
        if (fields.directoryOffset > UINT64_MAX - fields.directorySize
            || fields.directoryOffset + fields.directorySize != recordOffset
            || fields.entriesHere > fields.directorySize / kSmallestDirectoryHeader)
            return ZE_BAD_ARCHIVE;
        directoryEnd = recordPosition;
    } else if (zip64 != ZE_BAD_PARAMETER) {
        return zip64;
    }

    if (fields.thisDisk != 0 || fields.directoryDisk != 0 || fields.entriesHere != fields.entriesTotal
        || fields.entriesHere > kMaxEntries)
        return ZE_BAD_ARCHIVE;
    const std::uint64_t directoryExtent = fields.directoryOffset + fields.directorySize; // no overflow
    if (directoryEnd < directoryExtent)
        return ZE_BAD_ARCHIVE;
    end->entryCount = static_cast<std::uint32_t>(fields.entriesHere);
    end->directoryOffset = fields.directoryOffset;
    end->directorySize = fields.directorySize;
    end->prefixLength = directoryEnd - directoryExtent;
    return ZE_OK;
}

} // namespace unzip
} // namespace velmor
