/*
 * Converts to UTF-8 before swapping separators, which is sound bytewise because UTF-8 never uses
 * the backslash byte inside a longer character.
 */
#include "nativepath.h"

#include "platform/utf.h"

namespace velmor {
namespace platform {

std::string nativePath(const char16_t *path)
{
    if (path == nullptr)
        return std::string();
    std::size_t length = 0;
    while (path[length] != 0)
        ++length;
    std::string bytes = utf16ToUtf8(path, length);
    for (char &c : bytes) {
        if (c == '\\')
            c = '/';
    }
    return bytes;
}

} // namespace platform
} // namespace velmor
