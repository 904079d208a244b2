// What a Folder holds on POSIX: the directory's descriptor and its path.
#pragma once

#include "platform/folder.h"

#include <string>

namespace velmor {
namespace platform {

struct FolderState
{
    int fd = -1;
    std::u16string path; // ends with "/"
};

} // namespace platform
} // namespace velmor
