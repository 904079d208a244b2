// How a directory header becomes an UnzipEntry: name sanitising, attribute
// mapping and times.
#pragma once

#include "unzip.h"

#include <cstdint>
#include <string>

namespace velmor {
namespace unzip {

// Strips drive letters, leading separators and parent-directory steps, so
// that the name stays below the directory it is extracted into.
std::u16string SanitiseEntryName(std::u16string name);

// Windows attribute bits of an entry from its "version made by" and
// external attributes.
std::uint32_t MapAttributes(std::uint16_t versionMadeBy, std::uint32_t externalAttributes);

// Permission bits of an entry made on a Unix-like host (0 when it carries
// none, or when it is a symbolic link, which is written as a plain file).
std::uint32_t UnixPermissions(std::uint16_t versionMadeBy, std::uint32_t externalAttributes);

// The DOS date (high 16 bits) and time (low 16 bits), a local time, as a
// UTC file time; 0 when the fields do not form a valid time.
std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime);

// Whether a name (as stored, before sanitising) names a folder: it ends
// in a separator, whatever the attributes say.
bool NamesAFolder(const std::u16string &name);

} // namespace unzip
} // namespace velmor
