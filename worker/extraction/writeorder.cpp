#include "writeorder.h"

#include "platform/flush.h"

#include <atomic>

namespace velmor {
namespace extraction {

namespace {

std::atomic<FlushMode> g_mode{FlushMode::Ordered};

bool ordered()
{
    return g_mode.load(std::memory_order_relaxed) == FlushMode::Ordered;
}

} // namespace

void setFlushModeForTesting(FlushMode mode)
{
    g_mode.store(mode, std::memory_order_relaxed);
}

FlushMode flushMode()
{
    return g_mode.load(std::memory_order_relaxed);
}

bool fileWritten(platform::FileHandle file)
{
    if (!ordered())
        return true;
    if (platform::canFlushVolume()) {
        platform::startWriteBack(file);
        return true;
    }
    return platform::flushFile(file);
}

bool fileComplete(platform::FileHandle file)
{
    return !ordered() || platform::flushFile(file);
}

bool namesChanged(const platform::Folder &folder)
{
    return !ordered() || platform::flushFolder(folder);
}

bool settle(const platform::Folder &root)
{
    // Without a volume flush every file was flushed as it was written.
    return !ordered() || !platform::canFlushVolume() || platform::flushVolume(root);
}

} // namespace extraction
} // namespace velmor
