#include "platform/exclusivefile.h"

#include "platform/windowsnames.h"

#include <windows.h>

namespace velmor {
namespace platform {

namespace {

const wchar_t *wide(const char16_t *path)
{
    return reinterpret_cast<const wchar_t *>(path);
}

// Removes what stands under the name without following it: a symbolic
// link or junction is deleted itself (a folder link with RemoveDirectoryW),
// a plain file with its read-only attribute cleared first. A real folder
// stays, and the exclusive create then fails on it.
void removeWhatStandsThere(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (link) {
        if (folder)
            RemoveDirectoryW(path);
        else
            DeleteFileW(path);
        return;
    }
    if (folder)
        return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    DeleteFileW(path);
}

} // namespace

FileHandle createExclusive(const char16_t *path)
{
    if (isDeviceOrStreamPath(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return kInvalidFile;
    }
    removeWhatStandsThere(wide(path));
    // DELETE access lets deleteExclusive remove the file through this
    // handle; without FILE_SHARE_WRITE and FILE_SHARE_DELETE nobody else
    // can write, rename or delete it while it is open.
    const HANDLE file = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(file);
}

bool truncateExclusive(FileHandle file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start = {};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
}

bool deleteExclusive(FileHandle file, const char16_t * /*path*/)
{
    // Through the handle: whatever the name holds now, the file removed is
    // the one that was written and read.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileDispositionInfo, &disposition,
                                      sizeof disposition)
           != 0;
}

} // namespace platform
} // namespace velmor
