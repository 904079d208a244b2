// The handle of an open Folder, for the other files of this layer.
#pragma once

#include "platform/folder.h"

namespace velmor {
namespace platform {

// INVALID_HANDLE_VALUE, as a pointer, when the folder is not open.
void *folderHandle(const Folder &folder);

} // namespace platform
} // namespace velmor
