/*
 * Implements the handle functions of the unzip interface and the building of entry records.
 * Opening wraps a ZipDirectory in an UnzipReader and that in a handle, which the other calls check
 * before use. UnzipGetItem relies on BuildEntryRecord, which moves the directory to the entry,
 * compares its local header, converts the fields and keeps the finished record in the reader. That
 * cache and the directory's current entry are shared by the calls on one handle; UnzipOpenAgain
 * gives a second handle its own.
 */
#include "unzip.h"

#include "entryrecord.h"
#include "entrytimes.h"
#include "unzipreader.h"

#include "platform/utf.h"

#include <cstring>
#include <new>

using namespace velmor::unzip;

namespace {

// Marks handles made by openReader; checkHandle refuses other values.
constexpr std::int32_t kReaderKind = 1;

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

void setBaseDirectory(UnzipReader &reader, std::u16string directory)
{
    // `C:\out` becomes `C:\out\`, while a directory that already ends in either separator is kept
    // as it is.
    if (directory.empty() || !isSeparator(directory.back()))
        directory.push_back(u'\\');
    reader.baseDirectory = std::move(directory);
    ForgetOpenFolders(reader);
}

UnzipResult checkHandle(UnzipHandle handle)
{
    // A null handle and one of the wrong kind get different codes. The second test reads the
    // handle, so it must still be allocated.
    if (handle == nullptr)
        return UZR_BAD_ARGUMENT;
    if (handle->kind != kReaderKind || handle->reader == nullptr)
        return UZR_WRONG_HANDLE;
    return UZR_OK;
}

// The steps of opening around reading the archive itself (open(directory)).
template <typename OpenDirectory>
UnzipHandle openReader(const char *password, OpenDirectory open)
{
    std::unique_ptr<UnzipReader> reader(new (std::nothrow) UnzipReader);
    if (!reader)
        return nullptr;
    // hasPassword keeps an empty password apart from none.
    if (password != nullptr) {
        reader->hasPassword = true;
        reader->password = password;
    }
    setBaseDirectory(*reader, velmor::platform::currentDirectory());
    // The reason for a failure is dropped here: callers of the open functions see only a null
    // handle.
    if (open(&reader->directory) != ZE_OK)
        return nullptr;
    auto *handle = new (std::nothrow) UnzipHandleData;
    if (handle == nullptr)
        return nullptr;
    handle->kind = kReaderKind;
    // Ownership passes on only once the handle exists; until then each early return frees the
    // reader. UnzipClose deletes both.
    handle->reader = reader.release();
    return handle;
}

} // namespace

UnzipHandle UnzipOpen(const char16_t *path, const char *password)
{
    if (path == nullptr)
        return nullptr;
    return openReader(password, [path](std::unique_ptr<ZipDirectory> *directory) {
        return OpenZipDirectory(path, directory);
    });
}

UnzipHandle UnzipOpenFile(velmor::platform::FileHandle file, const char *password)
{
    if (file == velmor::platform::kInvalidFile)
        return nullptr;
    return openReader(password, [file](std::unique_ptr<ZipDirectory> *directory) {
        return OpenZipDirectory(file, false, directory);
    });
}

UnzipHandle UnzipOpenAgain(UnzipHandle handle)
{
    if (checkHandle(handle) != UZR_OK)
        return nullptr;
    const UnzipReader &first = *handle->reader;
    UnzipHandle again = openReader(first.hasPassword ? first.password.c_str() : nullptr,
                                   [&first](std::unique_ptr<ZipDirectory> *directory) {
                                       return OpenZipDirectoryAgain(*first.directory, directory);
                                   });
    // Set afterwards because openReader starts each reader at the current directory.
    if (again != nullptr)
        setBaseDirectory(*again->reader, first.baseDirectory);
    return again;
}

UnzipResult UnzipGetTotalSize(UnzipHandle handle, std::uint64_t *bytes)
{
    const UnzipResult check = checkHandle(handle);
    if (check != UZR_OK)
        return check;
    if (bytes == nullptr)
        return UZR_BAD_ARGUMENT;
    *bytes = handle->reader->directory->declaredSize;
    return UZR_OK;
}

UnzipResult UnzipSetBaseDir(UnzipHandle handle, const char16_t *directory)
{
    const UnzipResult check = checkHandle(handle);
    if (check != UZR_OK)
        return check;
    // An empty base would put every entry below the file system's root.
    if (directory == nullptr || directory[0] == 0)
        return UZR_BAD_ARGUMENT;
    setBaseDirectory(*handle->reader, std::u16string(directory));
    return UZR_OK;
}

UnzipResult UnzipGetItem(UnzipHandle handle, std::int32_t index, UnzipEntry *entry)
{
    // Cleared before the checks, so a caller that ignores an error finds an empty path and size 0.
    // Other fields keep their old contents on failure.
    if (entry != nullptr) {
        entry->number = 0;
        entry->path[0] = 0;
        entry->size = 0;
    }
    const UnzipResult check = checkHandle(handle);
    if (check != UZR_OK)
        return check;
    if (entry == nullptr)
        return UZR_BAD_ARGUMENT;
    UnzipReader &reader = *handle->reader;
    // Index -1 asks about the archive: number receives the entry count and the other fields are
    // zero.
    if (index == -1) {
        std::memset(entry, 0, sizeof *entry);
        entry->number = static_cast<std::int32_t>(reader.directory->entryCount);
        return UZR_OK;
    }
    const UnzipResult result = BuildEntryRecord(reader, index);
    if (result == UZR_OK)
        *entry = reader.cachedEntry;
    return result;
}

UnzipResult UnzipClose(UnzipHandle handle)
{
    const UnzipResult check = checkHandle(handle);
    if (check != UZR_OK)
        return check;
    UnzipReader *reader = handle->reader;
    // Comes before the delete because destroying an EntryStream does not call inflateEnd, and
    // zlib's memory would leak.
    if (reader->directory)
        CloseEntryData(*reader->directory);
    delete reader;
    handle->kind = 0;
    handle->reader = nullptr;
    delete handle;
    return UZR_OK;
}

namespace velmor {
namespace unzip {

UnzipResult BuildEntryRecord(UnzipReader &reader, std::int32_t index)
{
    ZipDirectory &directory = *reader.directory;
    if (index < 0 || static_cast<std::uint32_t>(index) >= directory.entryCount)
        return UZR_BAD_ARGUMENT;
    // Repeated requests for one entry end here without reading the archive; cachedUnixMode belongs
    // to the same entry.
    if (index == reader.cachedIndex)
        return UZR_OK;

    // Has to come first: the header, name and extra field used below are those of the directory's
    // current entry.
    if (GoToEntry(directory, static_cast<std::uint32_t>(index)) != ZE_OK)
        return UZR_READ_FAILED;
    LocalHeaderInfo local;
    if (CheckLocalHeader(directory, &local) != ZE_OK)
        return UZR_BAD_ARCHIVE;
    // The local extra field is read as well because its time blocks go before the directory
    // header's.
    reader.extraField.resize(local.extraLength);
    if (local.extraLength != 0
        && !directory.source.read(directory.prefixLength + local.extraOffset,
                                  reader.extraField.data(), local.extraLength))
        return UZR_READ_FAILED;

    // A name that does not fit the record is refused rather than cut:
    // two long names could otherwise land on one file.
    const std::u16string stored =
        velmor::platform::utf8ToUtf16(directory.currentName.data(), directory.currentName.size());
    const std::u16string name = SanitiseEntryName(stored);
    // The comparison keeps one place for the terminating zero.
    if (name.size() >= static_cast<std::size_t>(kUnzipMaxPath))
        return UZR_BAD_ARCHIVE;

    const DirectoryHeader &header = directory.current;
    UnzipEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.number = index;
    std::memcpy(entry.path, name.data(), name.size() * sizeof(char16_t));
    entry.path[name.size()] = 0;
    entry.attributes = MapAttributes(header.versionMadeBy, header.externalAttributes);
    // Uses the stored name, since sanitising can remove the separator: `../` becomes empty.
    if (NamesAFolder(stored))
        entry.attributes |= kUnzipAttributeDirectory;
    // The DOS time fills the three times first, and ApplyExactTimes then replaces those it finds.
    // A timestamp block with only the modification time changes writeTime and leaves the other
    // two.
    const std::uint64_t dosTime = DosTimeToFileTime(header.dosDateTime);
    entry.accessTime = dosTime;
    entry.creationTime = dosTime;
    entry.writeTime = dosTime;
    ExtraFields extra;
    extra.local = reader.extraField.data();
    extra.localLength = reader.extraField.size();
    extra.central = reinterpret_cast<const unsigned char *>(directory.currentExtra.data());
    extra.centralLength = directory.currentExtra.size();
    ApplyExactTimes(extra, &entry);
    entry.packedSize = header.compressedSize;
    entry.size = header.uncompressedSize;

    // The cache changes only after the last step that can fail, so record, index and mode stay in
    // agreement.
    reader.cachedEntry = entry;
    reader.cachedIndex = index;
    reader.cachedUnixMode = UnixPermissions(header.versionMadeBy, header.externalAttributes);
    return UZR_OK;
}

} // namespace unzip
} // namespace velmor
