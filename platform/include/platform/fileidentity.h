// Which file stands under a name, and whose it is. An identity tells one
// file from another put under the same name later (a user's file where an
// earlier run's file was); the ownership says whether anyone but the user
// the process runs as (and the system's own administrators) could have
// written a file or folder.
//
// POSIX: the device and inode; private means owned by the effective user,
// writable by neither group nor others. Windows: the volume serial number
// and the file index (GetFileInformationByHandle); private means owned by
// the process's user, Administrators, SYSTEM or TrustedInstaller, with no
// right to write, append, delete, change the security or take ownership
// granted to any other account in the discretionary ACL (a missing DACL
// grants everything; deny entries are not counted on).
#pragma once

#include "platform/file.h"
#include "platform/folder.h"

#include <cstdint>

namespace velmor {
namespace platform {

struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    bool operator==(const FileIdentity &other) const { return volume == other.volume && file == other.file; }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

bool identityOfFile(FileHandle file, FileIdentity *identity);
bool identityOfFolder(const Folder &folder, FileIdentity *identity);
// What stands under name (a link itself, never its target).
bool identityOfName(const Folder &folder, const char16_t *name, FileIdentity *identity);

enum class Ownership {
    Private,          // the process's user (or the administrators) only
    OtherOwner,       // someone else owns it
    WritableByOthers, // others may change it
    Unknown           // it could not be looked at
};

Ownership ownershipOfFile(FileHandle file);
Ownership ownershipOfFolder(const Folder &folder);

// For logs: "owned by another user", "writable by others", ...
const char *describeOwnership(Ownership ownership);

} // namespace platform
} // namespace velmor
