// UTF-8 and UTF-16 conversion, the same on every system. Invalid input
// becomes U+FFFD, as Windows' converter does.
#pragma once

#include <cstddef>
#include <string>

namespace velmor {
namespace platform {

// Converts up to length bytes, stopping early at a NUL byte.
std::u16string utf8ToUtf16(const char *bytes, std::size_t length);
std::string utf16ToUtf8(const char16_t *text, std::size_t length);
std::string utf16ToUtf8(const std::u16string &text);

} // namespace platform
} // namespace velmor
