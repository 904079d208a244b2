/*
 * Turns a local wall-clock date and time into UTC, as one 64-bit count of 100-nanosecond steps
 * since 1601, the FILETIME scale.
 */
#include "platform/localtime.h"

#include <windows.h>

namespace velmor {
namespace platform {

bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second,
                         std::uint64_t *fileTime)
{
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME localFileTime;
    FILETIME utc;
    // SystemTimeToFileTime refuses impossible dates such as 30 February; on failure *fileTime
    // keeps its old value.
    if (!SystemTimeToFileTime(&local, &localFileTime)
        || !LocalFileTimeToFileTime(&localFileTime, &utc))
        return false;
    *fileTime = (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return true;
}

} // namespace platform
} // namespace velmor
