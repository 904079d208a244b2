#include "platform/flush.h"

#include <windows.h>

namespace velmor {
namespace platform {

// NTFS writes every change of names into its log in order, and a flush of
// any file on the volume writes the log out up to that point: names need
// no flush of their own, and there is no flush of a whole volume that
// does not need a volume handle.
bool canFlushVolume()
{
    return false;
}

bool flushVolume(const Folder &)
{
    return false;
}

bool flushFolder(const Folder &)
{
    return true;
}

bool flushFile(FileHandle file)
{
    return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
}

void startWriteBack(FileHandle) {}

} // namespace platform
} // namespace velmor
