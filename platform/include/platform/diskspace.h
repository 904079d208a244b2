// Free space of a volume.
#pragma once

#include <cstdint>

namespace velmor {
namespace platform {

// Bytes that the calling user may still write on the volume that holds
// path (an existing file or folder). False when it cannot be found out.
bool freeDiskSpace(const char16_t *path, std::uint64_t *bytes);

} // namespace platform
} // namespace velmor
