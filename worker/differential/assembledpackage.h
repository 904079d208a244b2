// The package file as the differential update fills it: the central
// directory and the changed entries at their own offsets, the unchanged
// entries' bytes never fetched. Before anything of it is installed, it is
// checked against the signed manifest: the central directory's digest, every
// entry's place, size and CRC-32 as the directory states them, and the
// content of every entry that will be unpacked against its SHA-256.
#pragma once

#include "releasemanifest.h"

#include "platform/file.h"

#include <QString>

#include <vector>

namespace velmor {
namespace differential {

// Empty when the central directory's bytes in file are the manifest's.
QString checkDirectoryBytes(platform::FileHandle file, const ReleaseManifest &manifest);

// Empty when the package in file agrees with the manifest and every entry
// not kept unpacks to the content the manifest states; otherwise the
// first disagreement.
QString checkAssembledPackage(platform::FileHandle file, const ReleaseManifest &manifest,
                              const std::vector<bool> &kept);

} // namespace differential
} // namespace velmor
