/*
 * Lets mktime() apply the local time zone, then moves the count from 1970 to 1601 and scales it to
 * 100-ns ticks.
 */
#include "platform/localtime.h"

#include <ctime>

namespace velmor {
namespace platform {

bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second,
                         std::uint64_t *fileTime)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1; // daylight saving as it was on that date
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1))
        return false;
    *fileTime = (static_cast<std::uint64_t>(seconds) + 11644473600ULL) * 10000000ULL;
    return true;
}

} // namespace platform
} // namespace velmor
