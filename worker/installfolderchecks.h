// What the worker finds out about the install folder before it writes
// anything: whether it can be made and written (before the download, so
// that nobody waits for a whole download to learn that it cannot), and
// whether its volume has room for the package's files.
#pragma once

#include <QString>

namespace velmor {
namespace worker {

// Makes the folder (and missing parents), creates and removes a file in
// it, then removes again the folders it had to make: true when all that
// worked. Nothing stays behind either way.
bool installFolderUsable(const QString &installPath);

// Removes the write probes that a run cut by a power loss between
// making and removing its probe left in the install folder (nothing else
// ever carries their name). Only in a folder that nobody but the installer's
// user can change: elsewhere such a file may be someone else's, and stays.
void removeStaleWriteProbes(const QString &installPath);

// Empty when the volume of the install folder (or of its nearest existing
// parent, before it is made) has room for needed bytes, or when its free
// space cannot be found out; otherwise the detail for the user with the
// megabytes needed and available (in bytes also in *available).
QString freeSpaceShortfall(const QString &installPath, quint64 needed, quint64 *available = nullptr);

} // namespace worker
} // namespace velmor
