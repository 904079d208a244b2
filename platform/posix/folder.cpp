// Folders as directory descriptors; every name is reached with an *at()
// call relative to one, without following links (bsdtar's way).
#include "platform/folder.h"

#include "fileerror.h"
#include "folderstate.h"
#include "nativepath.h"
#include "platform/utf.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kNewFileMode = 0600;
// Never setuid, setgid or sticky; never writable by group or others.
constexpr mode_t kAllowedFileBits = 0755;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int folderFd(const Folder &folder)
{
    return folder.isOpen() ? folder.state()->fd : -1;
}

// The name as the system spells it, or empty when it is not one name.
std::string nativeName(const char16_t *name)
{
    if (name == nullptr || !isSingleName(name)) {
        errno = EINVAL;
        return std::string();
    }
    return nativePath(name);
}

void noteError(int error)
{
    errno = error;
    recordFileError(error);
}

bool failed()
{
    recordFileError(errno);
    return false;
}

Folder makeFolder(int fd, std::u16string path)
{
    auto state = std::make_unique<FolderState>();
    state->fd = fd;
    state->path = std::move(path);
    if (state->path.empty() || state->path.back() != u'/')
        state->path.push_back(u'/');
    return Folder(std::move(state));
}

} // namespace

Folder::Folder() = default;
Folder::Folder(std::unique_ptr<FolderState> state) : m_state(std::move(state)) {}
Folder::~Folder()
{
    close();
}
Folder::Folder(Folder &&other) noexcept = default;
Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

bool Folder::isOpen() const
{
    return m_state != nullptr && m_state->fd >= 0;
}

void Folder::close()
{
    if (m_state != nullptr && m_state->fd >= 0)
        ::close(m_state->fd);
    m_state.reset();
}

std::u16string Folder::path() const
{
    return m_state != nullptr ? m_state->path : std::u16string();
}

Folder openRootFolder(const char16_t *path)
{
    const std::string native = nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failed();
        return Folder();
    }
    // Resolved once: the links on the way are the caller's choice, and the
    // descriptor keeps pointing at what they led to.
    char resolved[PATH_MAX];
    const std::string shown = ::realpath(native.c_str(), resolved) != nullptr ? resolved : native;
    return makeFolder(fd, utf8ToUtf16(shown.data(), shown.size()));
}

NameInfo inspectName(const Folder &folder, const char16_t *name)
{
    NameInfo info;
    const std::string native = nativeName(name);
    struct stat st;
    if (native.empty() || ::fstatat(folderFd(folder), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        info.kind = errno == ENOENT ? NameKind::Missing : NameKind::Unknown;
        failed();
        return info;
    }
    if (S_ISREG(st.st_mode)) {
        info.kind = NameKind::File;
        info.readOnly = (st.st_mode & S_IWUSR) == 0;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = NameKind::Folder;
    } else {
        info.kind = NameKind::Other;
    }
    return info;
}

OpenFolderResult openFolderIn(const Folder &folder, const char16_t *name, Folder *opened)
{
    const std::string native = nativeName(name);
    if (native.empty())
        return failed(), OpenFolderResult::Failed;
    // O_NOFOLLOW refuses a link, O_DIRECTORY anything but a folder (before
    // a FIFO could be opened), O_NONBLOCK is one more guard against that.
    const int fd = ::openat(folderFd(folder), native.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        failed();
        if (error == ENOENT)
            return OpenFolderResult::Missing;
        if (error == ELOOP || error == ENOTDIR)
            return OpenFolderResult::NotAFolder;
        return OpenFolderResult::Failed;
    }
    *opened = makeFolder(fd, folder.path() + name);
    return OpenFolderResult::Opened;
}

bool createFolderIn(const Folder &folder, const char16_t *name)
{
    const std::string native = nativeName(name);
    if (native.empty() || ::mkdirat(folderFd(folder), native.c_str(), kFolderMode) != 0)
        return failed();
    return true;
}

FileHandle createNewFileIn(const Folder &folder, const char16_t *name)
{
    const std::string native = nativeName(name);
    if (native.empty()) {
        failed();
        return kInvalidFile;
    }
    const int fd = ::openat(folderFd(folder), native.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        failed();
        return kInvalidFile;
    }
    return fd;
}

FileHandle openFileIn(const Folder &folder, const char16_t *name)
{
    const std::string native = nativeName(name);
    if (native.empty()) {
        failed();
        return kInvalidFile;
    }
    const int fd = ::openat(folderFd(folder), native.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failed();
        return kInvalidFile;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        noteError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return kInvalidFile;
    }
    // Plain reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileHandle openForAppendIn(const Folder &folder, const char16_t *name, std::uint64_t *size)
{
    const std::string native = nativeName(name);
    if (native.empty()) {
        failed();
        return kInvalidFile;
    }
    // O_NONBLOCK: a FIFO under the name must not hold the open up.
    const int fd = ::openat(folderFd(folder), native.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        failed();
        return kInvalidFile;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        noteError(EPERM);
        ::close(fd);
        return kInvalidFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = std::uint64_t(st.st_size);
    return fd;
}

bool renameIn(const Folder &folder, const char16_t *from, const char16_t *to)
{
    const std::string source = nativeName(from);
    const std::string target = nativeName(to);
    if (source.empty() || target.empty())
        return failed();
    // rename() itself refuses to put a file over a folder (EISDIR).
    if (::renameat(folderFd(folder), source.c_str(), folderFd(folder), target.c_str()) != 0)
        return failed();
    return true;
}

bool backUpIn(const Folder &folder, const char16_t *name, const char16_t *backupName)
{
    const std::string source = nativeName(name);
    const std::string backup = nativeName(backupName);
    if (source.empty() || backup.empty())
        return failed();
    const int fd = folderFd(folder);
    struct stat st;
    if (::fstatat(fd, source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed();
    if (S_ISDIR(st.st_mode)) {
        noteError(EISDIR);
        return false;
    }
    // A second link keeps the name in place until the new file is renamed
    // over it, so the name never goes missing. Without links (FAT, some
    // network file systems, a file of another owner) the name moves.
    // Whatever stood under the backup name is ours to replace; it is
    // looked for only when the name is taken (an update backs up every
    // file it replaces, and the name is nearly always free).
    int linked = ::linkat(fd, source.c_str(), fd, backup.c_str(), 0);
    if (linked != 0 && errno == EEXIST) {
        if (::unlinkat(fd, backup.c_str(), 0) != 0 && errno != ENOENT)
            return failed();
        linked = ::linkat(fd, source.c_str(), fd, backup.c_str(), 0);
    }
    if (linked == 0)
        return true;
    if (::unlinkat(fd, backup.c_str(), 0) != 0 && errno != ENOENT)
        return failed();
    if (::renameat(fd, source.c_str(), fd, backup.c_str()) != 0)
        return failed();
    return true;
}

bool removeFileIn(const Folder &folder, const char16_t *name)
{
    const std::string native = nativeName(name);
    if (native.empty() || ::unlinkat(folderFd(folder), native.c_str(), 0) != 0)
        return failed();
    return true;
}

bool removeFolderIn(const Folder &folder, const char16_t *name)
{
    const std::string native = nativeName(name);
    if (native.empty() || ::unlinkat(folderFd(folder), native.c_str(), AT_REMOVEDIR) != 0)
        return failed();
    return true;
}

namespace {

mode_t unpackedMode(std::uint32_t attributes, std::uint32_t unixMode)
{
    mode_t mode = unixMode != 0 ? static_cast<mode_t>(unixMode) & kAllowedFileBits : 0644;
    if ((attributes & kAttributeReadOnly) != 0)
        mode &= ~kWriteBits;
    return mode;
}

} // namespace

bool setFileMode(FileHandle file, std::uint32_t attributes, std::uint32_t unixMode)
{
    if (::fchmod(static_cast<int>(file), unpackedMode(attributes, unixMode)) != 0)
        return failed();
    return true;
}

bool fileIsAsUnpacked(FileHandle file, std::uint32_t attributes, std::uint32_t unixMode)
{
    struct stat status;
    return ::fstat(static_cast<int>(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
           && (status.st_mode & 07777) == unpackedMode(attributes, unixMode);
}

bool syncFile(FileHandle file)
{
    if (::fdatasync(static_cast<int>(file)) != 0)
        return failed();
    return true;
}

std::size_t openFolderBudget()
{
    // A quarter of the limit on open descriptors (often 1024), the rest
    // left to the files being written and everything else.
    constexpr std::size_t kMost = 1024;
    constexpr std::size_t kLeast = 16;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMost;
    const std::size_t share = static_cast<std::size_t>(limit.rlim_cur / 4);
    return share < kLeast ? kLeast : share > kMost ? kMost : share;
}

} // namespace platform
} // namespace velmor
