// An update leaves alone the files it would only write again: an entry
// whose file already stands under its name, with the same bytes and
// permission, is not staged, kept as a backup, replaced and removed. Most
// of a release is usually what the one before had.
#pragma once

#include "unzip.h"

#include "platform/folder.h"

#include <string>

namespace velmor {
namespace extraction {

// Whether leaf in folder is a plain file of the installer's own user (no one
// else can have changed it, it has no second name) that holds exactly file
// entry index of zip, with the permission unpacking would give it. Any
// doubt (a link, another kind of file, a read failure) answers false: the
// entry is then written as usual.
bool fileHoldsEntry(const platform::Folder &folder, const std::u16string &leaf, UnzipHandle zip,
                    std::int32_t index);

} // namespace extraction
} // namespace velmor
