#include "platform/debugger.h"

#include <windows.h>

namespace velmor {
namespace platform {

bool IsDebuggerAttached()
{
    return ::IsDebuggerPresent() != FALSE;
}

} // namespace platform
} // namespace velmor
