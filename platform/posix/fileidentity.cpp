// Identities as device and inode; private as owned by the effective user
// and writable by neither group nor others.
#include "platform/fileidentity.h"

#include "fileerror.h"
#include "folderstate.h"
#include "nativepath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

// A closed folder yields -1, on which the stat calls below fail with EBADF, so callers need no
// check of their own.
int folderDescriptor(const Folder &folder)
{
    return folder.isOpen() ? folder.state()->fd : -1;
}

// Takes the return value of the stat call just made; errno must still be that call's. On failure
// st was never filled in, so it is not read and *identity stays unchanged.
bool identityFromStat(int result, const struct stat &st, FileIdentity *identity)
{
    if (result != 0) {
        recordFileError(errno);
        return false;
    }
    identity->volume = static_cast<std::uint64_t>(st.st_dev);
    identity->file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

Ownership ownershipFromStat(int result, const struct stat &st)
{
    if (result != 0) {
        recordFileError(errno);
        return Ownership::Unknown;
    }
    // The owner is tested before the mode, so another user's file is OtherOwner even with mode
    // 0666. Root gets no exception here. For an own file, 0644 gives Private and 0664 gives
    // WritableByOthers.
    if (st.st_uid != ::geteuid())
        return Ownership::OtherOwner;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? Ownership::WritableByOthers : Ownership::Private;
}

} // namespace

bool identityOfFile(FileHandle file, FileIdentity *identity)
{
    struct stat st;
    const int result = ::fstat(static_cast<int>(file), &st);
    return identityFromStat(result, st, identity);
}

bool identityOfFolder(const Folder &folder, FileIdentity *identity)
{
    struct stat st;
    const int result = ::fstat(folderDescriptor(folder), &st);
    return identityFromStat(result, st, identity);
}

bool identityOfName(const Folder &folder, const char16_t *name, FileIdentity *identity)
{
    if (name == nullptr || !isSingleName(name)) {
        recordFileError(EINVAL);
        return false;
    }
    struct stat st;
    // For a link this gives the identity of the link itself, which differs from what
    // identityOfFile() reports for its opened target.
    const int result = ::fstatat(folderDescriptor(folder), nativePath(name).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    return identityFromStat(result, st, identity);
}

Ownership ownershipOfFile(FileHandle file)
{
    struct stat st;
    const int result = ::fstat(static_cast<int>(file), &st);
    return ownershipFromStat(result, st);
}

Ownership ownershipOfFolder(const Folder &folder)
{
    struct stat st;
    const int result = ::fstat(folderDescriptor(folder), &st);
    return ownershipFromStat(result, st);
}

} // namespace platform
} // namespace velmor
