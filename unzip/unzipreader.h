// The state behind an UnzipHandle.
#pragma once

#include "unzip.h"
#include "zipcontainer.h"

#include <memory>
#include <string>
#include <vector>

struct UnzipReader
{
    std::unique_ptr<velmor::unzip::ZipDirectory> directory;

    // The last record UnzipGetItem built, with what UnzipItem needs besides.
    std::int32_t cachedIndex = -1;
    UnzipEntry cachedEntry{};
    std::uint32_t cachedUnixMode = 0;

    bool hasPassword = false;
    std::string password;

    std::unique_ptr<unsigned char[]> outputBuffer; // kBlockSize, made on first use
    std::vector<unsigned char> extraField;

    // Always ends with a separator.
    std::u16string baseDirectory;
    // The directory that the last file entry needed, known to exist: files
    // of one folder follow each other, so it is made (or looked up) once.
    std::u16string lastDirectoryMade;
};

namespace velmor {
namespace unzip {

// Builds (or takes from the cache) the record of entry index.
UnzipResult BuildEntryRecord(UnzipReader &reader, std::int32_t index);

} // namespace unzip
} // namespace velmor
