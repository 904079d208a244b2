// Files as the installer uses them: open an archive for reading, read it
// at given positions, write a file and set its times, test for a path, make
// a directory, delete and rename. New files below a folder that others can
// change are made through folder.h. Paths are NUL-terminated UTF-16; "/"
// and "\" are both separators on every system.
// Failures are returned as values; lastFileError() gives the system's code
// of the last failed call on this thread (only for logging).
#pragma once

#include <cstdint>
#include <string>

namespace velmor {
namespace platform {

// A file descriptor or a Windows HANDLE, carried as an integer so that no
// system header leaks into callers.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// Windows file attribute bits, as carried by archive entries.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;

enum class SeekOrigin { Begin, Current, End };

// Opens an existing file for reading; others may read it at the same time.
FileHandle openForReading(const char16_t *path);

// Moves the file position; newPosition (may be null) receives the result.
bool seekFile(FileHandle file, std::int64_t distance, SeekOrigin origin,
              std::uint64_t *newPosition);

// Reads up to count bytes at the given position without relying on the
// file position. bytesRead receives how many arrived (fewer at the end).
bool readFileAt(FileHandle file, std::uint64_t position, void *buffer,
                std::uint32_t count, std::uint32_t *bytesRead);

// Size in bytes of an open file; false when it has none (not a regular
// file). The file position is neither used nor moved.
bool fileSize(FileHandle file, std::uint64_t *size);

// Writes all count bytes; false when the system refused or wrote less.
bool writeFile(FileHandle file, const void *buffer, std::uint32_t count);

// Times in 100-ns units since 1601-01-01 UTC; a value of 0 leaves that time
// unchanged. The creation time is skipped where it cannot be set.
bool setFileTimes(FileHandle file, std::uint64_t creationTime, std::uint64_t accessTime,
                  std::uint64_t writeTime);

void closeFile(FileHandle file);

// True when anything (file or directory) exists at the path.
bool pathExists(const char16_t *path);

// Creates one directory level.
bool createDirectory(const char16_t *path);

// The process's current directory, without a trailing separator unless it
// is a root; empty on failure.
std::u16string currentDirectory();

bool deleteFile(const char16_t *path);

// Renames a file, replacing an existing file at the new name.
bool renameReplacing(const char16_t *from, const char16_t *to);

// The system's error code of the last failed call on this thread.
int lastFileError();

} // namespace platform
} // namespace velmor
