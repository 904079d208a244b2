// Whether a file already holds a file entry, for an update that leaves
// alone what it would only write again.
#pragma once

#include "unzip.h"

#include "platform/file.h"

// Compares file with file entry index: *same is set when the file holds
// exactly the entry's data (its size and CRC-32 checked as the bytes pass)
// and has the permission UnzipWriteItem would give it. The comparison stops
// at the first difference. The file's position is not used. UZR_OK when
// the comparison ran to its answer; a code when the entry's data is bad or
// the file cannot be read (*same is then false).
UnzipResult UnzipCompareItem(UnzipHandle handle, std::int32_t index, velmor::platform::FileHandle file, bool *same);
