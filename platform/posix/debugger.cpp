#include "platform/debugger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmor {
namespace platform {

// Only open/read/close and plain scanning: this runs inside signal handlers.
bool IsDebuggerAttached()
{
    int fd;
    do {
        fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;

    // TracerPid sits in the first dozen lines; 4 KiB holds the whole file on
    // every kernel we know.
    char text[4096];
    size_t used = 0;
    while (used < sizeof(text) - 1) {
        const ssize_t got = ::read(fd, text + used, sizeof(text) - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    text[used] = '\0';

    static const char kKey[] = "\nTracerPid:";
    const char *line = std::strstr(text, kKey);
    if (!line)
        return false;
    const char *p = line + sizeof(kKey) - 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Any pid other than 0 is a tracer.
    return *p >= '1' && *p <= '9';
}

} // namespace platform
} // namespace velmor
