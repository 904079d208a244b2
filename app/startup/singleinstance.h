// Only one installer runs at a time: the first process to create a 1-byte
// shared memory segment under a well-known key owns the machine until that
// segment goes away with its owner.
#pragma once

class QObject;

namespace velmor {
namespace startup {

inline constexpr char kInstanceLockKey[] = "rud.azirizoz.ez.singleton.lock";
inline constexpr char kInstanceMarkerKey[] = "rud.azirizoz.ez.singleton";

// Creates the instance marker under the guard lock. The marker is parented
// to `owner` and lives until `owner` is destroyed. Returns false when
// another living process holds the marker (or it cannot be created).
bool claimSingleInstance(QObject *owner);

} // namespace startup
} // namespace velmor
