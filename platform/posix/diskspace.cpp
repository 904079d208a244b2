#include "platform/diskspace.h"

#include "fileerror.h"
#include "nativepath.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace velmor {
namespace platform {

bool freeDiskSpace(const char16_t *path, std::uint64_t *bytes)
{
    struct statvfs volume;
    if (::statvfs(nativePath(path).c_str(), &volume) != 0) {
        recordFileError(errno);
        return false;
    }
    // f_bavail: what an unprivileged user may still use; the blocks kept
    // for root are not counted on, although the installer may run as root.
    *bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    return true;
}

} // namespace platform
} // namespace velmor
