// UnzipItem: writes one entry to a file or a folder chain. Below the base
// directory no link is followed (each folder is opened relative to the one
// above it), and no file is written over in place: the data goes into a
// new file beside the target, which is renamed over the target once its
// size and CRC-32 have been checked (or into a new file under the target's
// name when nothing stands there).
#include "unzip.h"
#include "unzipwrite.h"

#include "unzipreader.h"

#include "platform/folder.h"

#include <cstdio>
#include <new>
#include <random>
#include <vector>

using namespace velmor::unzip;
namespace platform = velmor::platform;

namespace {

constexpr int kTemporaryNameAttempts = 16;

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool isAbsolute(const std::u16string &path)
{
    return (!path.empty() && isSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

// An absolute target names its whole way itself: its folders are made
// where missing, links on that way included, as the caller wrote it.
void makeAbsoluteChain(const std::u16string &path)
{
    const std::size_t last = path.find_last_of(u"\\/");
    if (last != std::u16string::npos && last != 0)
        makeAbsoluteChain(path.substr(0, last));
    if (!platform::pathExists(path.c_str()))
        platform::createDirectory(path.c_str());
}

UnzipResult checkArguments(UnzipHandle handle, std::int32_t index)
{
    if (handle == nullptr)
        return UZR_BAD_ARGUMENT;
    if (handle->kind != 1 || handle->reader == nullptr)
        return UZR_WRONG_HANDLE;
    if (index < 0 || static_cast<std::uint32_t>(index) >= handle->reader->directory->entryCount)
        return UZR_BAD_ARGUMENT;
    return UZR_OK;
}

UnzipResult writeEntryData(UnzipReader &reader, platform::FileHandle file)
{
    ZipDirectory &directory = *reader.directory;
    const UnzipEntry &entry = reader.cachedEntry;
    for (;;) {
        bool end = false;
        const int n = ReadEntryData(directory, reader.outputBuffer.get(), kBlockSize, &end);
        if (n == ZE_BAD_PASSWORD)
            return UZR_BAD_PASSWORD;
        if (n < 0)
            return UZR_DECOMPRESS_FAILED;
        if (n > 0 && !platform::writeFile(file, reader.outputBuffer.get(),
                                          static_cast<std::uint32_t>(n)))
            return UZR_WRITE_FAILED;
        if (end) {
            platform::setFileTimes(file, entry.creationTime, entry.accessTime, entry.writeTime);
            if (!platform::setFileMode(file, entry.attributes, reader.cachedUnixMode))
                return UZR_WRITE_FAILED;
            return UZR_OK;
        }
        if (n == 0)
            return UZR_DECOMPRESS_FAILED;
    }
}

// Writes the entry whose record is cached into file.
UnzipResult writeCachedEntry(UnzipReader &reader, std::int32_t index, platform::FileHandle file)
{
    ZipDirectory &directory = *reader.directory;
    // The record may come from the cache while the walk stands elsewhere.
    if (GoToEntry(directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;
    if (!reader.outputBuffer)
        reader.outputBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    UnzipResult result = UZR_DECOMPRESS_FAILED;
    if (reader.outputBuffer
        && OpenEntryData(directory, reader.hasPassword ? reader.password.c_str() : nullptr) == ZE_OK)
        result = writeEntryData(reader, file);
    CloseEntryData(directory);
    return result;
}

bool openBase(UnzipReader &reader)
{
    if (reader.baseFolder.isOpen())
        return true;
    // The base itself is made when missing (one level), as the caller's
    // choice; everything below it is walked without links.
    if (!platform::pathExists(reader.baseDirectory.c_str()))
        platform::createDirectory(reader.baseDirectory.c_str());
    reader.baseFolder = platform::openRootFolder(reader.baseDirectory.c_str());
    return reader.baseFolder.isOpen();
}

// The folder that the first count names lead to below the base, made
// where missing; null when that is not possible.
const platform::Folder *folderBelowBase(UnzipReader &reader, const std::vector<std::u16string> &names,
                                        std::size_t count)
{
    if (!openBase(reader))
        return nullptr;
    if (count == 0)
        return &reader.baseFolder;
    std::u16string key;
    for (std::size_t i = 0; i < count; ++i)
        key += names[i] + u"/";
    if (reader.lastFolder.isOpen() && reader.lastFolderPath == key)
        return &reader.lastFolder;
    reader.lastFolder.close();
    if (platform::openFolderPath(reader.baseFolder, names, count, true, nullptr, &reader.lastFolder)
        != platform::OpenFolderResult::Opened)
        return nullptr;
    reader.lastFolderPath = key;
    return &reader.lastFolder;
}

std::u16string temporaryName(UnzipReader &reader)
{
    if (reader.temporaryNameSeed == 0)
        reader.temporaryNameSeed = std::random_device()() | 1u;
    std::uint32_t &x = reader.temporaryNameSeed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char name[32];
    std::snprintf(name, sizeof name, ".velmor-%08x.tmp", static_cast<unsigned>(x));
    return std::u16string(name, name + std::char_traits<char>::length(name));
}

// Writes the cached entry into a new file in folder and renames that over
// leaf; a free leaf takes the new file at once. A read-only file is not
// replaced (as Windows refuses to), a folder cannot be; a link, FIFO,
// socket or device under the name is removed and replaced, never opened.
UnzipResult writeAndRename(UnzipReader &reader, std::int32_t index, const platform::Folder &folder,
                           const std::u16string &leaf)
{
    const platform::NameInfo target = platform::inspectName(folder, leaf.c_str());
    if (target.kind == platform::NameKind::Folder || target.kind == platform::NameKind::Unknown
        || (target.kind == platform::NameKind::File && target.readOnly))
        return UZR_OPEN_FAILED;

    const bool direct = target.kind == platform::NameKind::Missing;
    std::u16string name = leaf;
    platform::FileHandle file = direct ? platform::createNewFileIn(folder, leaf.c_str()) : platform::kInvalidFile;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !direct && file == platform::kInvalidFile;
         ++attempt) {
        name = temporaryName(reader);
        file = platform::createNewFileIn(folder, name.c_str());
        if (file == platform::kInvalidFile
            && platform::inspectName(folder, name.c_str()).kind == platform::NameKind::Missing)
            break; // not a name taken: the folder refuses new files
    }
    if (file == platform::kInvalidFile)
        return UZR_OPEN_FAILED;
    UnzipResult result = writeCachedEntry(reader, index, file);
    platform::closeFile(file);
    if (!direct && result == UZR_OK && target.kind == platform::NameKind::Other
        && !platform::removeFileIn(folder, leaf.c_str()))
        result = UZR_OPEN_FAILED;
    if (!direct && result == UZR_OK && !platform::renameIn(folder, name.c_str(), leaf.c_str()))
        result = UZR_OPEN_FAILED;
    if (result != UZR_OK)
        platform::removeFileIn(folder, name.c_str());
    return result;
}

UnzipResult extractBelowBase(UnzipReader &reader, std::int32_t index, const std::u16string &target)
{
    std::vector<std::u16string> names;
    if (!platform::splitRelativePath(target, &names))
        return UZR_OPEN_FAILED;
    // A name ending in a separator (or in ".") is a folder's, whatever its
    // attributes say: the folders are made, and no file can take that name.
    const bool namesAFolder = platform::endsInFolder(target);
    const bool isFolder = (reader.cachedEntry.attributes & kUnzipAttributeDirectory) != 0;
    const std::size_t folderNames = isFolder || namesAFolder ? names.size() : names.size() - 1;
    const platform::Folder *folder = folderBelowBase(reader, names, folderNames);
    UnzipResult result = UZR_OPEN_FAILED;
    if (folder != nullptr && isFolder)
        result = UZR_OK;
    else if (folder != nullptr && !namesAFolder)
        result = writeAndRename(reader, index, *folder, names.back());
    if (result == UZR_OPEN_FAILED)
        ForgetOpenFolders(reader); // a retry walks the way again
    return result;
}

UnzipResult extractToAbsolute(UnzipReader &reader, std::int32_t index, const std::u16string &target)
{
    if ((reader.cachedEntry.attributes & kUnzipAttributeDirectory) != 0) {
        makeAbsoluteChain(target);
        return platform::pathExists(target.c_str()) ? UZR_OK : UZR_OPEN_FAILED;
    }
    const std::size_t split = target.find_last_of(u"\\/");
    const std::u16string directory = target.substr(0, split + 1);
    const std::u16string leaf = target.substr(split + 1);
    if (leaf.empty())
        return UZR_OPEN_FAILED;
    makeAbsoluteChain(directory);
    const platform::Folder folder = platform::openRootFolder(directory.c_str());
    if (!folder.isOpen())
        return UZR_OPEN_FAILED;
    return writeAndRename(reader, index, folder, leaf);
}

} // namespace

namespace velmor {
namespace unzip {

void ForgetOpenFolders(UnzipReader &reader)
{
    reader.lastFolder.close();
    reader.lastFolderPath.clear();
    reader.baseFolder.close();
}

} // namespace unzip
} // namespace velmor

UnzipResult UnzipItem(UnzipHandle handle, std::int32_t index, const char16_t *target)
{
    const UnzipResult check = checkArguments(handle, index);
    if (check != UZR_OK)
        return check;
    if (target == nullptr)
        return UZR_BAD_ARGUMENT;
    UnzipReader &reader = *handle->reader;
    const UnzipResult built = BuildEntryRecord(reader, index);
    if (built != UZR_OK)
        return built;
    const std::u16string targetPath(target);
    return isAbsolute(targetPath) ? extractToAbsolute(reader, index, targetPath)
                                  : extractBelowBase(reader, index, targetPath);
}

UnzipResult UnzipWriteItem(UnzipHandle handle, std::int32_t index, velmor::platform::FileHandle file)
{
    const UnzipResult check = checkArguments(handle, index);
    if (check != UZR_OK)
        return check;
    UnzipReader &reader = *handle->reader;
    const UnzipResult built = BuildEntryRecord(reader, index);
    if (built != UZR_OK)
        return built;
    if ((reader.cachedEntry.attributes & kUnzipAttributeDirectory) != 0 || file == platform::kInvalidFile)
        return UZR_BAD_ARGUMENT;
    return writeCachedEntry(reader, index, file);
}
