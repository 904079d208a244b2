// Writing one file entry into a file the caller created, for a caller that
// puts the file in place itself (the installer keeps every file it
// replaces until all entries are in).
#pragma once

#include "unzip.h"

#include "platform/file.h"

// Writes the data of file entry index into file, its size and CRC-32
// checked as the bytes pass, then sets the entry's times and mode
// (platform::setFileMode). The file stays open. UZR_OK only when all of it
// was written and checked; a directory entry gives UZR_BAD_ARGUMENT.
UnzipResult UnzipWriteItem(UnzipHandle handle, std::int32_t index, velmor::platform::FileHandle file);
