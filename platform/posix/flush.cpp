#include "platform/flush.h"

#include "folderstate.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

int folderFd(const Folder &folder)
{
    return folder.isOpen() ? folder.state()->fd : -1;
}

} // namespace

bool canFlushVolume()
{
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

bool flushVolume(const Folder &folder)
{
#ifdef __linux__
    const int fd = folderFd(folder);
    return fd >= 0 && ::syncfs(fd) == 0;
#else
    (void)folder;
    return false;
#endif
}

bool flushFolder(const Folder &folder)
{
    const int fd = folderFd(folder);
    return fd >= 0 && ::fsync(fd) == 0;
}

bool flushFile(FileHandle file)
{
    return ::fdatasync(static_cast<int>(file)) == 0;
}

void startWriteBack(FileHandle file)
{
#ifdef __linux__
    // Queued, not waited for: the data streams out while the next entries
    // are unpacked.
    ::sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

} // namespace platform
} // namespace velmor
