// Folders as open handles that keep them in place: a folder opened without
// FILE_SHARE_DELETE cannot be renamed or removed, so no one can swap it
// (or a folder above it, which stays open too) for a junction while names
// inside it are used by their full path. Names are looked at with
// FILE_FLAG_OPEN_REPARSE_POINT, and reparse points are refused.
#include "platform/folder.h"

#include "folderhandle.h"
#include "platform/windowsnames.h"

#include <windows.h>

namespace velmor {
namespace platform {

namespace {

struct FolderNode
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::u16string path; // ends with "\"
    std::shared_ptr<FolderNode> parent;

    ~FolderNode()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

} // namespace

struct FolderState
{
    std::shared_ptr<FolderNode> node;
};

namespace {

const wchar_t *wide(const std::u16string &text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

// READ_CONTROL: its owner and ACL are read to tell whether to trust it.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
// No FILE_SHARE_DELETE: the folder stays where it is while it is open.
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The full path of a name inside the folder, or empty when the name is not
// one plain component (a device name or a stream is none either).
std::u16string fullPath(const Folder &folder, const char16_t *name)
{
    if (!folder.isOpen() || name == nullptr || !isSingleName(name)
        || std::u16string(name).find(u':') != std::u16string::npos || isDeviceOrStreamPath(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::u16string();
    }
    return folder.state()->node->path + name;
}

bool isNotFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The full path of a name and the attributes of what stands there (of a
// reparse point itself, not its target); false when nothing does.
bool lookUp(const Folder &folder, const char16_t *name, std::u16string *full, DWORD *attributes)
{
    *full = fullPath(folder, name);
    if (full->empty())
        return false;
    *attributes = GetFileAttributesW(wide(*full));
    return *attributes != INVALID_FILE_ATTRIBUTES;
}

bool isPlainFolderAttributes(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The path a handle resolves to, "C:\..." or "\\server\share\...".
std::u16string resolvedPath(HANDLE handle, const std::u16string &fallback)
{
    std::u16string buffer(1024, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, reinterpret_cast<wchar_t *>(&buffer[0]), static_cast<DWORD>(buffer.size()),
            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return fallback;
        if (length < buffer.size()) {
            buffer.resize(length);
            if (buffer.compare(0, 8, u"\\\\?\\UNC\\") == 0)
                return u"\\\\" + buffer.substr(8);
            if (buffer.compare(0, 4, u"\\\\?\\") == 0)
                return buffer.substr(4);
            return buffer;
        }
        buffer.assign(length + 1, u'\0');
    }
    return fallback;
}

Folder makeFolder(HANDLE handle, std::u16string path, std::shared_ptr<FolderNode> parent)
{
    auto node = std::make_shared<FolderNode>();
    node->handle = handle;
    node->path = std::move(path);
    for (char16_t &c : node->path) {
        if (c == u'/')
            c = u'\\';
    }
    if (node->path.empty() || node->path.back() != u'\\')
        node->path.push_back(u'\\');
    node->parent = std::move(parent);
    auto state = std::make_unique<FolderState>();
    state->node = std::move(node);
    return Folder(std::move(state));
}

bool isPlainFolder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) && isPlainFolderAttributes(info.dwFileAttributes);
}

} // namespace

Folder::Folder() = default;
Folder::Folder(std::unique_ptr<FolderState> state) : m_state(std::move(state)) {}
Folder::~Folder() = default;
Folder::Folder(Folder &&other) noexcept = default;
Folder &Folder::operator=(Folder &&other) noexcept = default;

bool Folder::isOpen() const
{
    return m_state != nullptr && m_state->node != nullptr;
}

void Folder::close()
{
    m_state.reset();
}

std::u16string Folder::path() const
{
    return isOpen() ? m_state->node->path : std::u16string();
}

Folder openRootFolder(const char16_t *path)
{
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return Folder();
    }
    const std::u16string given(path);
    const HANDLE handle = CreateFileW(wide(given), kFolderAccess, kFolderSharing, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Folder();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        SetLastError(ERROR_DIRECTORY);
        return Folder();
    }
    // Resolved once: names below are joined to the path the handle holds.
    return makeFolder(handle, resolvedPath(handle, given), nullptr);
}

NameInfo inspectName(const Folder &folder, const char16_t *name)
{
    NameInfo info;
    const std::u16string full = fullPath(folder, name);
    if (full.empty())
        return info;
    // GetFileAttributesW describes a reparse point itself, not its target.
    const DWORD attributes = GetFileAttributesW(wide(full));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        info.kind = isNotFound(GetLastError()) ? NameKind::Missing : NameKind::Unknown;
        return info;
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        info.kind = NameKind::Other;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = NameKind::Folder;
    else
        info.kind = NameKind::File;
    info.readOnly = info.kind == NameKind::File && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return info;
}

OpenFolderResult openFolderIn(const Folder &folder, const char16_t *name, Folder *opened)
{
    // The name's own attributes first (Wine shows a Unix link only there),
    // then those of the handle opened on the name itself.
    std::u16string full;
    DWORD attributes = 0;
    if (lookUp(folder, name, &full, &attributes) && !isPlainFolderAttributes(attributes)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return OpenFolderResult::NotAFolder;
    }
    if (full.empty())
        return OpenFolderResult::Failed;
    const HANDLE handle =
        CreateFileW(wide(full), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return isNotFound(GetLastError()) ? OpenFolderResult::Missing : OpenFolderResult::Failed;
    if (!isPlainFolder(handle)) {
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return OpenFolderResult::NotAFolder;
    }
    *opened = makeFolder(handle, full, folder.state()->node);
    return OpenFolderResult::Opened;
}

bool createFolderIn(const Folder &folder, const char16_t *name)
{
    const std::u16string full = fullPath(folder, name);
    return !full.empty() && CreateDirectoryW(wide(full), nullptr) != 0;
}

FileHandle createNewFileIn(const Folder &folder, const char16_t *name)
{
    const std::u16string full = fullPath(folder, name);
    if (full.empty())
        return kInvalidFile;
    // CREATE_NEW fails on any name that exists, a link included.
    const HANDLE handle = CreateFileW(wide(full), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(handle);
}

FileHandle openFileIn(const Folder &folder, const char16_t *name)
{
    const std::u16string full = fullPath(folder, name);
    if (full.empty())
        return kInvalidFile;
    const HANDLE handle = CreateFileW(wide(full), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kInvalidFile;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return kInvalidFile;
    }
    return reinterpret_cast<FileHandle>(handle);
}

FileHandle openForAppendIn(const Folder &folder, const char16_t *name, std::uint64_t *size)
{
    const std::u16string full = fullPath(folder, name);
    if (full.empty())
        return kInvalidFile;
    // Append access only: every write lands at the end. The reparse point
    // itself is opened, never what it points at, and then refused.
    const HANDLE handle = CreateFileW(wide(full), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kInvalidFile;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || info.nNumberOfLinks != 1) {
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return kInvalidFile;
    }
    if (size)
        *size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return reinterpret_cast<FileHandle>(handle);
}

bool renameIn(const Folder &folder, const char16_t *from, const char16_t *to)
{
    const std::u16string source = fullPath(folder, from);
    const std::u16string target = fullPath(folder, to);
    if (source.empty() || target.empty())
        return false;
    return MoveFileExW(wide(source), wide(target), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool backUpIn(const Folder &folder, const char16_t *name, const char16_t *backupName)
{
    // A running program can be renamed although it cannot be replaced or
    // removed: moving it aside always frees its name.
    std::u16string source;
    DWORD attributes = 0;
    const std::u16string backup = fullPath(folder, backupName);
    if (!lookUp(folder, name, &source, &attributes) || backup.empty())
        return false;
    if (isPlainFolderAttributes(attributes)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return MoveFileExW(wide(source), wide(backup), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFileIn(const Folder &folder, const char16_t *name)
{
    std::u16string full;
    DWORD attributes = 0;
    if (!lookUp(folder, name, &full, &attributes))
        return false;
    if (isPlainFolderAttributes(attributes)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    // A junction or folder link goes like a folder, without its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RemoveDirectoryW(wide(full)) != 0;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                          && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (readOnly && !SetFileAttributesW(wide(full), attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    if (DeleteFileW(wide(full)))
        return true;
    const DWORD error = GetLastError();
    if (readOnly)
        SetFileAttributesW(wide(full), attributes);
    SetLastError(error);
    return false;
}

bool removeFolderIn(const Folder &folder, const char16_t *name)
{
    std::u16string full;
    DWORD attributes = 0;
    if (!lookUp(folder, name, &full, &attributes))
        return false;
    if (!isPlainFolderAttributes(attributes)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return RemoveDirectoryW(wide(full)) != 0;
}

bool setFileMode(FileHandle file, std::uint32_t attributes, std::uint32_t /*unixMode*/)
{
    FILE_BASIC_INFO basic = {}; // times of 0 stay as they are
    basic.FileAttributes = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN
                                         | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileBasicInfo, &basic,
                                      sizeof basic)
           != 0;
}

bool fileIsAsUnpacked(FileHandle file, std::uint32_t attributes, std::uint32_t /*unixMode*/)
{
    // The archive bit is the system's to change (backups clear it): not
    // counted.
    constexpr DWORD kCounted = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info) == 0)
        return false;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & notPlain) == 0 && info.nNumberOfLinks == 1
           && (info.dwFileAttributes & kCounted) == (attributes & kCounted);
}

bool syncFile(FileHandle file)
{
    return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
}

void *folderHandle(const Folder &folder)
{
    return folder.isOpen() ? folder.state()->node->handle : INVALID_HANDLE_VALUE;
}

std::size_t openFolderBudget()
{
    // Handles have no small limit here; an open folder only cannot be
    // renamed or removed meanwhile.
    return 1024;
}

} // namespace platform
} // namespace velmor
