// UnzipItem: writes one entry to a file or a directory chain.
#include "unzip.h"

#include "unzipreader.h"

#include "platform/file.h"

#include <new>

using namespace velmor::unzip;
namespace platform = velmor::platform;

namespace {

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool isAbsolute(const std::u16string &path)
{
    return (!path.empty() && isSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

void makeIfMissing(const std::u16string &path)
{
    if (!platform::pathExists(path.c_str()))
        platform::createDirectory(path.c_str());
}

// Makes base (one level) and then every level of path below it, each only
// when missing: a/b/ below B makes B, B + "a", B + "a/b". Failures show
// later, when a file inside cannot be created.
void MakeDirectoryChain(const std::u16string *base, const std::u16string &path)
{
    if (base != nullptr && !base->empty())
        makeIfMissing(*base);
    if (path.empty())
        return;
    const std::size_t last = path.find_last_of(u"\\/");
    if (last != std::u16string::npos && last != 0)
        MakeDirectoryChain(base, path.substr(0, last));
    makeIfMissing(base != nullptr ? *base + path : path);
}

void MakeDirectoryChainOnce(UnzipReader &reader, const std::u16string *base,
                            const std::u16string &directoryPart)
{
    const std::u16string full = (base != nullptr ? *base : std::u16string()) + directoryPart;
    if (reader.directoriesMade.count(full) != 0)
        return;
    MakeDirectoryChain(base, directoryPart);
    if (platform::pathExists(full.c_str()))
        reader.directoriesMade.insert(full);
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
            return UZR_OK;
        }
        if (n == 0)
            return UZR_DECOMPRESS_FAILED;
    }
}

} // namespace

UnzipResult UnzipItem(UnzipHandle handle, std::int32_t index, const char16_t *target)
{
    if (handle == nullptr)
        return UZR_BAD_ARGUMENT;
    if (handle->kind != 1 || handle->reader == nullptr)
        return UZR_WRONG_HANDLE;
    UnzipReader &reader = *handle->reader;
    ZipDirectory &directory = *reader.directory;
    if (target == nullptr || index < 0
        || static_cast<std::uint32_t>(index) >= directory.entryCount)
        return UZR_BAD_ARGUMENT;

    const UnzipResult built = BuildEntryRecord(reader, index);
    if (built != UZR_OK)
        return built;
    const std::u16string targetPath(target);
    const bool absolute = isAbsolute(targetPath);
    const std::u16string *base = absolute ? nullptr : &reader.baseDirectory;

    if ((reader.cachedEntry.attributes & kUnzipAttributeDirectory) != 0) {
        MakeDirectoryChain(base, targetPath);
        return UZR_OK;
    }

    const std::size_t split = targetPath.find_last_of(u"\\/");
    const std::u16string directoryPart =
        split == std::u16string::npos ? std::u16string() : targetPath.substr(0, split + 1);
    MakeDirectoryChainOnce(reader, base, directoryPart);
    const std::u16string fullPath = absolute ? targetPath : reader.baseDirectory + targetPath;

    // The record may come from the cache while the walk stands elsewhere.
    if (GoToEntry(directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;

    const platform::FileHandle file =
        platform::createForWriting(fullPath.c_str(), reader.cachedEntry.attributes,
                                   reader.cachedUnixMode);
    if (file == platform::kInvalidFile) {
        reader.directoriesMade.clear(); // a retry walks the chain again
        return UZR_OPEN_FAILED;
    }

    UnzipResult result = UZR_DECOMPRESS_FAILED;
    if (!reader.outputBuffer)
        reader.outputBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (reader.outputBuffer && OpenEntryData(directory, reader.hasPassword
                                                            ? reader.password.c_str()
                                                            : nullptr) == ZE_OK)
        result = writeEntryData(reader, file);
    platform::closeFile(file);
    CloseEntryData(directory);
    return result;
}
