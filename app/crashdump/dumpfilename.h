// The name of a crash dump file: "DumpFile-YYYYMMDD-HHMMSS.dmp" from the
// local date and time, a bare name so that it lands in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {
namespace crashdump {

// Room for the name with a five-digit year and the terminating zero.
constexpr std::size_t kDumpFileNameSize = 32;

// Formats the name for a local wall-clock time given as seconds since
// 1970-01-01 00:00:00 of the local clock (UTC seconds plus the UTC offset).
// Async-signal-safe: no locale, no time-zone database, no allocation.
void FormatDumpFileName(int64_t localSeconds, char (&name)[kDumpFileNameSize]);

} // namespace crashdump
} // namespace velmor
