// Whether a folder can be trusted by an elevated installer: whether only
// the system's administrators (and, for an installer that is not elevated,
// the running user) can change it or any folder above it. The install path
// that an earlier installation recorded in the user's own settings is used
// only when it passes; otherwise the user could name a folder of their own
// and have the elevated installer run what they put there.
//
// POSIX: every folder from "/" down, opened without following links, must
// belong to root (or to the running user when not root); the folder itself
// must not be writable by group or others, a folder above it only when it
// has the sticky bit (others may then add names but not rename or remove
// the folder below, which belongs to root).
//
// Windows: every folder from the drive's root down, opened without
// following a reparse point, must be owned by Administrators, SYSTEM or
// TrustedInstaller (or the running user when the process is not elevated:
// an elevated installer's user is also the desktop's unelevated one), and
// its access list, inherited entries included, must grant nobody else a
// right to write, append, change attributes, delete, delete inside, change
// the access list or take ownership; for the folder itself also through
// the entries its new files inherit. A folder above may let others add
// names (as "C:\" lets every signed-in user make folders), as a sticky
// folder on POSIX. A deny entry is not counted on.
#pragma once

#include <string>

namespace velmor {
namespace platform {

// `path` is UTF-8 and absolute; a missing folder does not pass. False with
// the reason in `why`.
bool folderTrustedForElevation(const std::string &path, std::string *why);

} // namespace platform
} // namespace velmor
