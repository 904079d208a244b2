/*
 * Decodes each argument from UTF-8 in order, so malformed bytes arrive as U+FFFD; argv must hold
 * argc non-null strings.
 */
#include "platform/arguments.h"

#include "platform/utf.h"

#include <cstring>

namespace velmor {
namespace platform {

std::vector<std::u16string> commandLineArguments(int argc, char **argv)
{
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(utf8ToUtf16(argv[i], std::strlen(argv[i])));
    return arguments;
}

} // namespace platform
} // namespace velmor
