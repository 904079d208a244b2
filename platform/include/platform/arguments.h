// The command line of a Qt-free tool as UTF-16 strings, whatever code page
// the system hands to main.
#pragma once

#include <string>
#include <vector>

namespace velmor {
namespace platform {

// argv[0] included.
std::vector<std::u16string> commandLineArguments(int argc, char **argv);

} // namespace platform
} // namespace velmor
