// UTF-16 paths of the platform interface as POSIX byte paths: UTF-8, with
// "\" read as a separator like "/".
#pragma once

#include <string>

namespace velmor {
namespace platform {

std::string nativePath(const char16_t *path);

} // namespace platform
} // namespace velmor
