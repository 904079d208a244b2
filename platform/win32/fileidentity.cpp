// Identities as volume serial number and file index; private as owned by
// the process's user or the administrators, with no right to change the
// file or folder granted to anyone else.
#include "platform/fileidentity.h"

#include "folderhandle.h"
#include "platform/windowsnames.h"
#include "securitydescriptor.h"

#include <windows.h>

#include <string>

namespace velmor {
namespace platform {

namespace {

const wchar_t *wide(const std::u16string &text)
{
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

bool identityOfHandle(HANDLE handle, FileIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The two halves form one 64-bit index: high 1 and low 2 give 0x100000002. It identifies a
    // file only together with the volume.
    identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

Ownership ownershipOfHandle(HANDLE handle)
{
    const DescriptorFinding finding = judgeHandle(handle, TrustedAccounts(true), DescriptorRules());
    switch (finding.verdict) {
    case DescriptorVerdict::Trusted: return Ownership::Private;
    case DescriptorVerdict::OtherOwner: return Ownership::OtherOwner;
    // A missing access list grants everyone full access, so it gets the same answer as a list that
    // lets others change the file.
    case DescriptorVerdict::OthersMayChange:
    case DescriptorVerdict::NoAccessList: return Ownership::WritableByOthers;
    // A descriptor that cannot be read gives Unknown, so a failed check is not mistaken for
    // Private.
    case DescriptorVerdict::Unreadable: return Ownership::Unknown;
    }
    return Ownership::Unknown;
}

} // namespace

bool identityOfFile(FileHandle file, FileIdentity *identity)
{
    return identityOfHandle(reinterpret_cast<HANDLE>(file), identity);
}

bool identityOfFolder(const Folder &folder, FileIdentity *identity)
{
    // A closed folder yields INVALID_HANDLE_VALUE here, so the query fails and identity is left
    // untouched.
    return identityOfHandle(static_cast<HANDLE>(folderHandle(folder)), identity);
}

bool identityOfName(const Folder &folder, const char16_t *name, FileIdentity *identity)
{
    // The null test must come before the name is made into a string. Only one plain component
    // passes, so the joined path cannot lead out of the folder or to a stream such as "a.txt:b".
    if (!folder.isOpen() || name == nullptr || !isSingleName(name)
        || std::u16string(name).find(u':') != std::u16string::npos || isDeviceOrStreamPath(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The path of an open folder ends with a backslash, so the name is simply appended.
    const std::u16string full = folder.path() + name;
    // The name itself, a reparse point included, opened only to be looked at.
    const HANDLE handle = CreateFileW(wide(full), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = identityOfHandle(handle, identity);
    // The handle is closed on both outcomes; the identity describes what stood under the name
    // during this call.
    CloseHandle(handle);
    return ok;
}

Ownership ownershipOfFile(FileHandle file)
{
    // Reading the owner and access list needs READ_CONTROL on the handle, which GENERIC_READ
    // includes.
    return ownershipOfHandle(reinterpret_cast<HANDLE>(file));
}

Ownership ownershipOfFolder(const Folder &folder)
{
    return ownershipOfHandle(static_cast<HANDLE>(folderHandle(folder)));
}

} // namespace platform
} // namespace velmor
