// Conversion of a local calendar time (as stored in DOS date fields) into a
// file time: 100-ns units since 1601-01-01 UTC.
#pragma once

#include <cstdint>

namespace velmor {
namespace platform {

// The fields must already be valid (month 1-12, day within the month,
// hour < 24, minute < 60, second < 60). False when the system cannot
// convert the time.
bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second,
                         std::uint64_t *fileTime);

} // namespace platform
} // namespace velmor
