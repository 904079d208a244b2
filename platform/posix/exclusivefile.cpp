#include "platform/exclusivefile.h"

#include "fileerror.h"
#include "nativepath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FileHandle createExclusive(const char16_t *path)
{
    const std::string native = nativePath(path);
    // unlink() removes a link itself, never what it points to. A folder
    // stays: the exclusive create below then fails on it.
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(native.c_str()) != 0
        && errno != ENOENT) {
        recordFileError(errno);
        return kInvalidFile;
    }
    const int file =
        ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) {
        recordFileError(errno);
        return kInvalidFile;
    }
    return file;
}

bool truncateExclusive(FileHandle file)
{
    const int fd = static_cast<int>(file);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        recordFileError(errno);
        return false;
    }
    return true;
}

bool deleteExclusive(FileHandle file, const char16_t *path)
{
    const std::string native = nativePath(path);
    struct stat held;
    struct stat named;
    if (::fstat(static_cast<int>(file), &held) != 0 || ::lstat(native.c_str(), &named) != 0) {
        recordFileError(errno);
        return false;
    }
    // Someone renamed the file and put another one under its name: that
    // one is not ours to delete.
    if (!sameFile(held, named)) {
        recordFileError(ENOENT);
        return false;
    }
    if (::unlink(native.c_str()) != 0) {
        recordFileError(errno);
        return false;
    }
    return true;
}

} // namespace platform
} // namespace velmor
