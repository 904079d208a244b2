// The state behind an UnzipHandle.
#pragma once

#include "unzip.h"
#include "zipcontainer.h"

#include <memory>
#include <set>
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
    // Directories that earlier file entries needed and that are known to
    // exist: each is made (or looked up level by level) once per archive,
    // however the entries of its folders are interleaved. Forgotten when a
    // file cannot be created, in case something removed one meanwhile.
    std::set<std::u16string> directoriesMade;
};

namespace velmor {
namespace unzip {

// Builds (or takes from the cache) the record of entry index.
UnzipResult BuildEntryRecord(UnzipReader &reader, std::int32_t index);

} // namespace unzip
} // namespace velmor
