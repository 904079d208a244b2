// The code that lastFileError() reports, set by every POSIX file operation
// of this layer that fails.
#pragma once

namespace velmor {
namespace platform {

void recordFileError(int error);

} // namespace platform
} // namespace velmor
