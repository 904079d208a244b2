/*
 * Converts UTF-8 bytes to UTF-16 through the Windows API, giving an empty string for empty,
 * oversized or failed input.
 */
#include "platform/utf.h"

#include <windows.h>

#include <climits>

namespace velmor {
namespace platform {

std::u16string utf8ToUtf16(const char *bytes, std::size_t length)
{
    // Up to the first NUL, like the portable converter.
    std::size_t used = 0;
    while (used < length && bytes[used] != '\0')
        ++used;
    if (used == 0 || used > static_cast<std::size_t>(INT_MAX))
        return std::u16string();
    const int size = static_cast<int>(used);
    // This call only counts: "é" is two bytes but one unit, an emoji four bytes and two units.
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0);
    if (units <= 0)
        return std::u16string();
    std::u16string out(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes, size, reinterpret_cast<wchar_t *>(&out[0]), units);
    return out;
}

} // namespace platform
} // namespace velmor
