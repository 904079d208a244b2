#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

namespace velmor {
namespace platform {

std::vector<std::u16string> commandLineArguments(int /*argc*/, char ** /*argv*/)
{
    // argv is in the ANSI code page; the wide command line has every name.
    std::vector<std::u16string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t *>(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace platform
} // namespace velmor
