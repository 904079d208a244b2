// Removing many files at once, on several threads. Where the file system
// frees a file's blocks before the removal returns (ext4 mounted with
// "discard" waits for the device to discard them, a few milliseconds per
// file), removals one after the other cost that wait for every file;
// side by side the waits overlap (30,000 small files: 99 s on one thread,
// 3 s on eight, here). Each file goes only while it is still the file its
// identity names.
#pragma once

#include "platform/fileidentity.h"
#include "platform/folder.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace extraction {

struct Removal
{
    std::shared_ptr<const platform::Folder> folder;
    std::u16string name;
    platform::FileIdentity identity;
    bool removed = false; // set when it was removed
};

// Enough threads to overlap the waits; they hardly use a processor.
constexpr int kRemovalThreads = 16;

// Removes every file of removals whose identity still matches; fewer
// threads for few files. Sets removed for those it removed.
void removeFiles(std::vector<Removal> &removals, int threads = kRemovalThreads);

} // namespace extraction
} // namespace velmor
