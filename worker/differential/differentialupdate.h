// What the worker knows of the release it installs when the update
// information names a manifest ("zipManifest"), from the differential step
// (differentialstep.cpp) to the extraction and the release record.
#pragma once

#include "releasemanifest.h"

#include <vector>

namespace velmor {
namespace differential {

struct ReleaseUpdate
{
    ReleaseManifest manifest;
    // By entry index: the installation already holds it, unchanged; the
    // package file lacks its bytes and it is not unpacked. Empty for a
    // full package.
    std::vector<bool> kept;

    bool isKept(int index) const { return index >= 0 && std::size_t(index) < kept.size() && kept[std::size_t(index)]; }
};

} // namespace differential
} // namespace velmor
