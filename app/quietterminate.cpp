// std::terminate's default handler in the static C++ runtime prints the
// type of the exception that escaped, through the runtime's demangler
// (about 45 KB of the executable), to a standard error stream that a
// Windows program without a console does not have. Defined here, it
// replaces the runtime's own at link time: the process aborts as it did
// after that message.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler()
{
    std::abort();
}

} // namespace __gnu_cxx
