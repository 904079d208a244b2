/*
 * Wraps POSIX descriptors, carried in a FileHandle as integers, for reading, writing, seeking and
 * timestamps, and handles paths after conversion by nativePath(). A failing call leaves its error
 * code through recordFileError() in a slot kept per thread, which lastFileError() reads back.
 * Success does not clear that slot, so it is meaningful only right after a failure and on the same
 * thread.
 */
#include "platform/file.h"

#include "fileerror.h"
#include "nativepath.h"
#include "platform/utf.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

thread_local int t_lastError = 0;

// Call it directly after the failed system call, because another call in between may overwrite
// errno. The constant false lets a caller fail in one return statement.
bool fail()
{
    recordFileError(errno);
    return false;
}

int fd(FileHandle file)
{
    return static_cast<int>(file);
}

timespec toTimespec(std::uint64_t fileTime)
{
    // 100-ns ticks between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
    const std::int64_t ticks = static_cast<std::int64_t>(fileTime) - kUnixEpoch;
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    // Division truncates toward zero, but tv_nsec must not be negative. One tick before 1970 gives
    // seconds 0 and rest -1, which becomes second -1 and rest 9999999, so 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

} // namespace

void recordFileError(int error)
{
    t_lastError = error;
}

FileHandle openForReading(const char16_t *path)
{
    const std::string native = nativePath(path);
    const int file = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        fail();
        return kInvalidFile;
    }
    // Windows cannot open a directory this way either.
    struct stat st;
    if (::fstat(file, &st) != 0 || S_ISDIR(st.st_mode)) {
        recordFileError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(file);
        return kInvalidFile;
    }
    return file;
}

bool seekFile(FileHandle file, std::int64_t distance, SeekOrigin origin,
              std::uint64_t *newPosition)
{
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t position = ::lseek(fd(file), static_cast<off_t>(distance), whence);
    if (position < 0)
        return fail();
    if (newPosition != nullptr)
        *newPosition = static_cast<std::uint64_t>(position);
    return true;
}

// Reads with pread(), so the position set by seekFile() neither matters nor moves. Reaching the
// end of the file still returns true, with *bytesRead below count; callers that need the full
// amount must compare the two.
bool readFileAt(FileHandle file, std::uint64_t position, void *buffer, std::uint32_t count,
                std::uint32_t *bytesRead)
{
    std::uint32_t total = 0;
    auto *out = static_cast<char *>(buffer);
    while (total < count) {
        const ssize_t n = ::pread(fd(file), out + total, count - total,
                                  static_cast<off_t>(position + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *bytesRead = total;
            return fail();
        }
        if (n == 0)
            break;
        total += static_cast<std::uint32_t>(n);
    }
    *bytesRead = total;
    return true;
}

bool fileSize(FileHandle file, std::uint64_t *size)
{
    struct stat st;
    if (::fstat(fd(file), &st) != 0)
        return fail();
    // Anything but a regular file is refused, since st_size is no usable content length for a pipe
    // or device.
    if (!S_ISREG(st.st_mode)) {
        recordFileError(ESPIPE);
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool writeFile(FileHandle file, const void *buffer, std::uint32_t count)
{
    const auto *in = static_cast<const char *>(buffer);
    std::uint32_t done = 0;
    // write() may accept fewer bytes than offered, so the rest is offered again until all are
    // taken. After a failure, part of the buffer may already be in the file.
    while (done < count) {
        const ssize_t n = ::write(fd(file), in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        // A zero return sets no errno, and retrying could loop forever, so it is reported as a
        // full disk.
        if (n == 0) {
            errno = ENOSPC;
            return fail();
        }
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool setFileTimes(FileHandle file, std::uint64_t /*creationTime*/, std::uint64_t accessTime,
                  std::uint64_t writeTime)
{
    // POSIX keeps no settable creation time.
    timespec times[2];
    // Both entries start as "leave unchanged"; a time of 0 passed by the caller therefore keeps
    // the file's present value.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (accessTime != 0)
        times[0] = toTimespec(accessTime);
    if (writeTime != 0)
        times[1] = toTimespec(writeTime);
    if (::futimens(fd(file), times) != 0)
        return fail();
    return true;
}

void closeFile(FileHandle file)
{
    if (file != kInvalidFile)
        ::close(fd(file));
}

bool pathExists(const char16_t *path)
{
    struct stat st;
    // stat() follows links, so a link whose target is gone counts as not existing.
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return fail();
    return true;
}

bool createDirectory(const char16_t *path)
{
    if (::mkdir(nativePath(path).c_str(), 0777) != 0)
        return fail();
    return true;
}

std::u16string currentDirectory()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        fail();
        return std::u16string();
    }
    return utf8ToUtf16(buffer, sizeof buffer);
}

bool deleteFile(const char16_t *path)
{
    // DeleteFileW removes files only.
    const std::string native = nativePath(path);
    struct stat st;
    // lstat() looks at the link itself: a link to a folder passes this test and is unlinked, while
    // the folder stays.
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        recordFileError(EISDIR);
        return false;
    }
    if (::unlink(native.c_str()) != 0)
        return fail();
    return true;
}

bool renameReplacing(const char16_t *from, const char16_t *to)
{
    // An existing target is replaced in one step, but both paths must lie on the same file system,
    // or rename() fails with EXDEV.
    if (::rename(nativePath(from).c_str(), nativePath(to).c_str()) != 0)
        return fail();
    return true;
}

int lastFileError()
{
    return t_lastError;
}

} // namespace platform
} // namespace velmor
