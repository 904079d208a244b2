#include "platform/diskspace.h"

#include <windows.h>

namespace velmor {
namespace platform {

bool freeDiskSpace(const char16_t *path, std::uint64_t *bytes)
{
    // Available to the caller: quotas count, as they would for the writes.
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t *>(path), &available, nullptr, nullptr))
        return false;
    *bytes = available.QuadPart;
    return true;
}

} // namespace platform
} // namespace velmor
