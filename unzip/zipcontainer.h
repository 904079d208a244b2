// The container layer under the Unzip* interface: the archive file
// (ZipSource), the central directory and its walk (ZipDirectory) and the
// data of one entry (EntryStream). Internal to the reader; its codes are
// the ZE_ values below, plus zlib's negative codes from entry data reads.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace unzip {

enum ContainerCode : int {
    ZE_OK = 0,
    ZE_IO_ERROR = -1,        // a read or seek failed
    ZE_BAD_PARAMETER = -102, // no archive, no current entry or no open entry
    ZE_BAD_ARCHIVE = -103,   // signature or consistency check failed, data ends early
    ZE_NO_MEMORY = -104,
    ZE_CRC_ERROR = -105,     // the extracted data does not match the recorded CRC-32
    ZE_BAD_PASSWORD = -106,
};

// Compressed data moves in blocks of this size.
constexpr std::uint32_t kBlockSize = 16384;

// The opened archive file. Small reads (headers, the end-record search) go
// through two cached blocks, one of which follows the central directory
// while the other serves local headers and small entries: extracting a
// small entry costs about one system call rather than several per header.
class ZipSource
{
public:
    ZipSource() = default;
    ~ZipSource();
    ZipSource(const ZipSource &) = delete;
    ZipSource &operator=(const ZipSource &) = delete;

    // Reads an open file, closed by close() or the destructor only when
    // closeOnRelease. Every read is positioned, so the file position does
    // not matter and several sources may read one file.
    bool attach(platform::FileHandle file, bool closeOnRelease);
    void close();

    // Size of the file less the start offset; false when it cannot seek.
    bool size(std::uint64_t *size) const;

    // Reads exactly count bytes at start offset + position.
    bool read(std::uint64_t position, void *buffer, std::uint32_t count);
    // The same without filling the block cache on a miss: for a single
    // look at many places, which would only push out the blocks in use.
    bool readUncached(std::uint64_t position, void *buffer, std::uint32_t count);

    bool seekable() const { return m_seekable; }
    void resetStartOffset() { m_startOffset = 0; }
    platform::FileHandle file() const { return m_file; }

private:
    platform::FileHandle m_file = platform::kInvalidFile;
    bool m_seekable = false;
    bool m_closeOnRelease = false;
    std::uint64_t m_startOffset = 0;

    struct CachedBlock
    {
        std::unique_ptr<unsigned char[]> bytes;
        std::uint64_t start = 0;
        std::uint32_t length = 0;
    };
    CachedBlock m_cache[2];
    int m_lastUsed = 0; // the other block is replaced on a miss
};

// Finds the end of central directory record in the last 65,535 bytes.
bool FindEndRecord(ZipSource &source, std::uint64_t *position);

struct DirectoryHeader
{
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0; // time in the low, date in the high 16 bits
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;   // Zip64 values in place of 0xFFFFFFFF
    std::uint64_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    // False when a field says 0xFFFFFFFF and the Zip64 block lacks its
    // value: the entry cannot be read, but the walk goes on past it.
    bool zip64Complete = true;
};

constexpr std::uint32_t kLocalHeaderSize = 30; // fixed part, before name and extra field
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

struct LocalHeaderInfo
{
    std::uint64_t extraOffset = 0; // archive offset of the local extra field
    std::uint16_t extraLength = 0;
    std::uint64_t dataOffset = 0;  // archive offset of the entry's data
};

struct EntryStream;

struct ZipDirectory
{
    ZipDirectory();
    ~ZipDirectory();

    ZipSource source;
    std::uint32_t entryCount = 0;
    std::uint64_t prefixLength = 0;
    std::uint64_t centralDirectoryOffset = 0;
    std::uint64_t centralDirectorySize = 0;
    std::uint64_t endRecordPosition = 0;
    std::uint64_t declaredSize = 0; // sum of the entries' uncompressed sizes
    // Where each directory header lies, up to the first that cannot be
    // read (those behind it cannot be reached): any entry is one read
    // away. Noted once by the layout check, shared by every handle opened
    // again on the archive.
    std::shared_ptr<const std::vector<std::uint64_t>> headerOffsets;

    std::uint32_t currentIndex = 0;
    std::uint64_t currentHeaderOffset = 0;
    bool currentValid = false;
    DirectoryHeader current;
    std::string currentName;  // raw name bytes of the current entry
    std::string currentExtra; // its extra field in the directory header

    std::unique_ptr<EntryStream> stream;
};

// Opens the archive (a path, or an open file that the directory closes
// only when closeOnRelease) and makes entry 0 current. ZE_OK or a ZE_
// code; on failure nothing of it stays open.
int OpenZipDirectory(const char16_t *path, std::unique_ptr<ZipDirectory> *directory);
int OpenZipDirectory(platform::FileHandle file, bool closeOnRelease, std::unique_ptr<ZipDirectory> *directory);

// The archive's layout, checked once at open: the local header and data
// of every entry that can be read lie before the central directory and
// apart from every other entry's, so that no byte is unpacked twice (a
// zip bomb of many entries over one block). ZE_BAD_ARCHIVE when they do
// not. Sets the directory's declaredSize (the sum of the uncompressed
// sizes that the directory declares) and headerOffsets.
int CheckEntryLayout(ZipDirectory &directory);

// A second directory over the same open file, for another thread: the
// layout already checked, a walk, cache and entry stream of its own. The
// file stays the first directory's; it must outlive this one.
int OpenZipDirectoryAgain(const ZipDirectory &directory, std::unique_ptr<ZipDirectory> *result);

int GoToFirstEntry(ZipDirectory &directory);
int GoToNextEntry(ZipDirectory &directory);
// Makes entry index current, its header found through headerOffsets; ZE_OK
// once the entry's directory header has been read, else the code that
// stopped it (ZE_BAD_ARCHIVE behind a header that cannot be read).
int GoToEntry(ZipDirectory &directory, std::uint32_t index);

// Reads the current entry's local header and checks it against its
// directory header. fillCache false: a single look that leaves the source's
// block cache as it was.
int CheckLocalHeader(ZipDirectory &directory, LocalHeaderInfo *info, bool fillCache = true);

int OpenEntryData(ZipDirectory &directory, const char *password);
// Delivers up to length bytes of the current entry: the count, or a
// negative code. endOfEntry is set with the call that delivers the last
// byte (or with the first call for an empty entry), once the data has been
// checked against the recorded size and CRC-32.
int ReadEntryData(ZipDirectory &directory, unsigned char *buffer, std::uint32_t length,
                  bool *endOfEntry);
void CloseEntryData(ZipDirectory &directory);

} // namespace unzip
} // namespace velmor
