// The zip reader: opens a zip archive that lies in a file, lists its entries
// by index and writes single entries below a base directory. Single-disk
// archives, Zip64 ones too (any size, up to 2^31 - 1 entries), stored or
// deflated, optionally with traditional PKWARE encryption. Every operation but
// UnzipOpen returns one of the UZR_ codes; nothing throws.
//
// Typical use:
//   UnzipHandle zip = UnzipOpen(u"package.zip", nullptr);
//   UnzipSetBaseDir(zip, u"C:\\Install\\");
//   UnzipEntry entry;
//   UnzipGetItem(zip, -1, &entry);            // entry.number = entry count
//   for (int i = 0; i < count; ++i)
//       if (UnzipGetItem(zip, i, &entry) == UZR_OK)
//           UnzipItem(zip, i, entry.path);
//   UnzipClose(zip);
#pragma once

#include "platform/file.h"

#include <cstdint>

using UnzipResult = std::uint32_t;

constexpr UnzipResult UZR_OK = 0;
constexpr UnzipResult UZR_OPEN_FAILED = 0x200;   // archive or target file cannot be opened
constexpr UnzipResult UZR_WRITE_FAILED = 0x400;  // writing the target file failed
constexpr UnzipResult UZR_BAD_ARCHIVE = 0x700;   // local header disagrees, bad method, name too long
constexpr UnzipResult UZR_READ_FAILED = 0x800;   // the archive cannot be read while building a record
constexpr UnzipResult UZR_BAD_PASSWORD = 0x1000;
constexpr UnzipResult UZR_BAD_ARGUMENT = 0x10000;
constexpr UnzipResult UZR_WRONG_HANDLE = 0x80000;
constexpr UnzipResult UZR_DECOMPRESS_FAILED = 0x5000000; // bad, short or overlong data, CRC mismatch

// Length of UnzipEntry::path in UTF-16 units, terminator included.
constexpr int kUnzipMaxPath = 260;

// Windows file attribute bits used in UnzipEntry::attributes.
constexpr std::uint32_t kUnzipAttributeReadOnly = 0x01;
constexpr std::uint32_t kUnzipAttributeHidden = 0x02;
constexpr std::uint32_t kUnzipAttributeSystem = 0x04;
constexpr std::uint32_t kUnzipAttributeDirectory = 0x10;
constexpr std::uint32_t kUnzipAttributeArchive = 0x20;

struct UnzipEntry
{
    std::int32_t number;          // entry index; for index -1: the entry count
    char16_t path[kUnzipMaxPath]; // sanitised name, NUL-terminated
    std::uint32_t attributes;     // kUnzipAttribute* bits
    std::uint64_t accessTime;     // file times: 100-ns units since 1601-01-01 UTC
    std::uint64_t creationTime;
    std::uint64_t writeTime;
    std::uint64_t packedSize;     // compressed size
    std::uint64_t size;           // uncompressed size
};

struct UnzipReader;

struct UnzipHandleData
{
    std::int32_t kind; // 1 for a reader handle
    UnzipReader *reader;
};
using UnzipHandle = UnzipHandleData *;

// Opens the archive at path (NUL-terminated UTF-16) and reads its central
// directory; password (NUL-terminated, 8-bit) may be null. Null on any
// failure, and for an archive whose entries' data overlap one another or
// the central directory. The base directory starts as the current
// directory.
UnzipHandle UnzipOpen(const char16_t *path, const char *password);

// The same for an archive in a file that is already open for reading (it
// starts at the file's first byte). The file stays the caller's and must
// stay open until UnzipClose, which does not close it. Every read is
// positioned, so no read depends on the file position (Windows moves it
// all the same) and several handles may read one file.
UnzipHandle UnzipOpenFile(velmor::platform::FileHandle file, const char *password);

// Another handle on the archive that handle reads, for another thread: the
// same file, its directory as already read and checked, the password and
// base directory; every entry record, walk and buffer is its own, so the
// two handles may be used at the same time. Null when out of memory. It
// must be closed before handle.
UnzipHandle UnzipOpenAgain(UnzipHandle handle);

// The sum of the uncompressed sizes that the central directory declares
// for the entries, what unpacking them all will write at most.
UnzipResult UnzipGetTotalSize(UnzipHandle handle, std::uint64_t *bytes);

// Sets the directory below which relative targets are written. An empty
// directory is refused with UZR_BAD_ARGUMENT.
UnzipResult UnzipSetBaseDir(UnzipHandle handle, const char16_t *directory);

// Fills entry for index 0 .. count-1; index -1 gives the count in number.
UnzipResult UnzipGetItem(UnzipHandle handle, std::int32_t index, UnzipEntry *entry);

// Writes entry index to target: a file, or a directory chain for directory
// entries. A relative target lies below the base directory. The file is
// complete and carries the entry's times only when UZR_OK is returned.
UnzipResult UnzipItem(UnzipHandle handle, std::int32_t index, const char16_t *target);

// Closes the archive and frees the handle.
UnzipResult UnzipClose(UnzipHandle handle);
