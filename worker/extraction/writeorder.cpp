#include "writeorder.h"

#include "platform/flush.h"

#include <atomic>
#include <cstdint>

namespace velmor {
namespace extraction {

namespace {

std::atomic<FlushMode> g_mode{FlushMode::Ordered};

// Smaller files are left to the volume's flush: one request to the disk
// for each costs more than it saves (20,000 files of 1 kB took about 1 s
// longer with one each).
constexpr std::uint64_t kWriteBackFrom = 256 * 1024;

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
        std::uint64_t size = 0;
        if (platform::fileSize(file, &size) && size >= kWriteBackFrom)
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
