// The state behind an UnzipHandle.
#pragma once

#include "unzip.h"
#include "zipcontainer.h"

#include "platform/folder.h"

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
    std::unique_ptr<unsigned char[]> compareBuffer; // kBlockSize, for UnzipCompareItem
    std::vector<unsigned char> extraField;

    // Always ends with a separator.
    std::u16string baseDirectory;
    // The base directory, opened on first use (links on its own path are
    // the caller's choice), and the folder of the last file entry below it,
    // so that the entries of one folder walk their way there once. Both are
    // dropped when a file cannot be created, in case something changed.
    velmor::platform::Folder baseFolder;
    std::u16string lastFolderPath; // names below the base joined with "/"
    velmor::platform::Folder lastFolder;
    std::uint32_t temporaryNameSeed = 0;
};

namespace velmor {
namespace unzip {

// Builds (or takes from the cache) the record of entry index.
UnzipResult BuildEntryRecord(UnzipReader &reader, std::int32_t index);

// Forgets the open base directory and folder (a new base, a failure).
void ForgetOpenFolders(UnzipReader &reader);

} // namespace unzip
} // namespace velmor
