/*
 * Opens, reads, writes, seeks and closes files through Win32 for callers that hold an opaque
 * FileHandle and UTF-16 paths, and also creates, renames and deletes by path. Small helpers cast
 * handles and paths to the Windows types, and openForReading yields a handle that stays usable
 * until closeFile. Positions, sizes and times are 64-bit and are split into 32-bit halves where a
 * call wants them so. A failed call returns false or kInvalidFile and leaves its reason in the
 * thread's last error, which lastFileError returns.
 */
#include "platform/file.h"

#include "platform/windowsnames.h"

#include <windows.h>

namespace velmor {
namespace platform {

namespace {

const wchar_t *wide(const char16_t *path)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");
    return reinterpret_cast<const wchar_t *>(path);
}

HANDLE handle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

FileHandle fromHandle(HANDLE h)
{
    return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

FILETIME toFileTime(std::uint64_t value)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

} // namespace

FileHandle openForReading(const char16_t *path)
{
    return fromHandle(CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool seekFile(FileHandle file, std::int64_t distance, SeekOrigin origin,
              std::uint64_t *newPosition)
{
    const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    // The high part is passed too, so packages past 2 GiB still seek right;
    // INVALID_SET_FILE_POINTER is then a failure only with an error set.
    LONG high = static_cast<LONG>(distance >> 32);
    // Position 0x1FFFFFFFF is valid, yet its low half equals INVALID_SET_FILE_POINTER; an error
    // left over from an earlier call would turn that success into a failure if it were not cleared
    // here.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle(file), static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    if (newPosition != nullptr)
        *newPosition = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
    return true;
}

bool readFileAt(FileHandle file, std::uint64_t position, void *buffer, std::uint32_t count,
                std::uint32_t *bytesRead)
{
    // A positioned read on a synchronous handle: one call, no separate seek.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(handle(file), buffer, count, &got, &at)) {
        *bytesRead = 0;
        // Starting at or past the end is a successful read of 0 bytes, so callers find the end by
        // the count and not by a failure.
        return GetLastError() == ERROR_HANDLE_EOF;
    }
    *bytesRead = got;
    return true;
}

bool fileSize(FileHandle file, std::uint64_t *size)
{
    if (GetFileType(handle(file)) != FILE_TYPE_DISK) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle(file), &value))
        return false;
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool writeFile(FileHandle file, const void *buffer, std::uint32_t count)
{
    DWORD written = 0;
    if (!WriteFile(handle(file), buffer, count, &written, nullptr))
        return false;
    // A short write counts as a failure, so true means that all count bytes were accepted.
    if (written != count) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool setFileTimes(FileHandle file, std::uint64_t creationTime, std::uint64_t accessTime,
                  std::uint64_t writeTime)
{
    const FILETIME creation = toFileTime(creationTime);
    const FILETIME access = toFileTime(accessTime);
    const FILETIME write = toFileTime(writeTime);
    // A null pointer leaves that time as it is, so 0 means "do not change".
    return SetFileTime(handle(file), creationTime != 0 ? &creation : nullptr,
                       accessTime != 0 ? &access : nullptr, writeTime != 0 ? &write : nullptr)
           != 0;
}

void closeFile(FileHandle file)
{
    if (file != kInvalidFile)
        CloseHandle(handle(file));
}

bool pathExists(const char16_t *path)
{
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool createDirectory(const char16_t *path)
{
    if (isDeviceOrStreamPath(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return CreateDirectoryW(wide(path), nullptr) != 0;
}

std::u16string currentDirectory()
{
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0)
        return std::u16string();
    std::u16string result(needed, u'\0');
    const DWORD length =
        GetCurrentDirectoryW(needed, reinterpret_cast<wchar_t *>(&result[0]));
    // The first call counts the terminator and the second does not: "C:\Temp" needs 8 and then
    // gives 7. A length of needed or more means the directory changed to a longer one in between.
    if (length == 0 || length >= needed)
        return std::u16string();
    result.resize(length);
    return result;
}

bool deleteFile(const char16_t *path)
{
    return DeleteFileW(wide(path)) != 0;
}

bool renameReplacing(const char16_t *from, const char16_t *to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails and is not turned into a copy.
    return MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

int lastFileError()
{
    // Ask right after the failure, since a later Windows call on this thread may overwrite the
    // value.
    return static_cast<int>(GetLastError());
}

} // namespace platform
} // namespace velmor
