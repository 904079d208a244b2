// Whether the entries of a package could meet on disk: two entries that
// name one file, or a file where another entry needs a folder. The order
// in which such entries are unpacked decides what is installed, so a
// package that has them is unpacked one entry after the other.
//
// Names are compared as the least forgiving file system would: ASCII
// letters without case, every other character that might have a case as
// one and the same, trailing dots and spaces dropped, nothing after a ":"
// (a data stream of the file before it), and a name that might be a short
// "NAME~1.EXT" alias meets every name. A clash found where the disk would
// see none only costs the threads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace velmor {
namespace extraction {

class NameClashes
{
public:
    // path: an entry's name as the reader gives it; folder: it names a
    // folder (a folder entry, or a name ending in a separator).
    void add(const std::u16string &path, bool folder);
    bool found() const { return m_found; }

private:
    void addFolder(std::uint64_t key);
    void addFile(std::uint64_t key);

    std::unordered_set<std::uint64_t> m_folders;
    std::unordered_set<std::uint64_t> m_files;
    bool m_found = false;
};

} // namespace extraction
} // namespace velmor
