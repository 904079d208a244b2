/*
 * Chooses the log's place by effective user: /var/log for root, otherwise a velmor folder in the
 * user's cache. If neither variable holds an absolute path, only fileName is set. The command line
 * and console functions do nothing on this platform.
 */
#include "platform/setupsession.h"

#include <cstdlib>
#include <unistd.h>

namespace velmor {
namespace platform {

LogPlace defaultLogPlace()
{
    LogPlace place;
    place.fileName = "velmor-setup.log";
    if (::geteuid() == 0) {
        place.baseFolder = "/var/log";
        return place;
    }
    // Only an absolute XDG_CACHE_HOME counts (the base directory rules).
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    if (cache && cache[0] == '/') {
        place.baseFolder = cache;
        place.ownFolders = {"velmor"};
    } else if (home && home[0] == '/') {
        place.baseFolder = home;
        place.ownFolders = {".cache", "velmor"};
    }
    return place;
}

std::string rawCommandLine()
{
    return std::string();
}

void useParentConsole()
{
}

} // namespace platform
} // namespace velmor
