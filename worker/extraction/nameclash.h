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
// see none only costs the threads. Each name is kept as a 64-bit hash, so
// that a package of many entries costs little memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace extraction {

class NameClashes
{
public:
    // path: an entry's name as the reader gives it; folder: it names a
    // folder (a folder entry, or a name ending in a separator).
    void add(const std::u16string &path, bool folder);
    // Whether two of the names added so far may meet.
    bool found();

private:
    std::vector<std::uint64_t> m_folders;
    std::vector<std::uint64_t> m_files;
    std::vector<std::uint64_t> m_lastWay; // the folders on the way of the last entry
    bool m_meetsAny = false;              // a name that may be any other
};

} // namespace extraction
} // namespace velmor
