// Identities as volume serial number and file index; private as owned by
// the process's user or the administrators, with no right to change the
// file or folder granted to anyone else.
#include "platform/fileidentity.h"

#include "folderhandle.h"
#include "platform/windowsnames.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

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
    identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The process's own user.
LocalMemory processUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    LocalMemory buffer(size != 0 ? LocalAlloc(LMEM_FIXED, size) : nullptr);
    const bool ok = buffer != nullptr && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    if (!ok)
        return nullptr;
    const PSID sid = static_cast<TOKEN_USER *>(buffer.get())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    LocalMemory copy(LocalAlloc(LMEM_FIXED, length));
    if (copy == nullptr || !CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}

// The process's user, Administrators, SYSTEM and TrustedInstaller: the
// accounts that may own and change what the elevated installer trusts.
class TrustedAccounts
{
public:
    TrustedAccounts() : m_user(processUser())
    {
        static const wchar_t *const kSids[] = {
            L"S-1-5-32-544", // Administrators
            L"S-1-5-18",     // SYSTEM
            L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", // TrustedInstaller
        };
        for (const wchar_t *text : kSids) {
            PSID sid = nullptr;
            if (ConvertStringSidToSidW(text, &sid))
                m_system.emplace_back(sid);
        }
    }

    bool known() const { return m_user != nullptr; }

    bool includes(PSID sid) const
    {
        if (sid == nullptr || !IsValidSid(sid))
            return false;
        if (m_user != nullptr && EqualSid(sid, m_user.get()))
            return true;
        for (const LocalMemory &trusted : m_system) {
            if (EqualSid(sid, trusted.get()))
                return true;
        }
        return false;
    }

private:
    LocalMemory m_user;
    std::vector<LocalMemory> m_system;
};

// Every right that changes the object or who may change it.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA
                                        | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC
                                        | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

Ownership ownershipOfHandle(HANDLE handle)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return Ownership::Unknown;
    const LocalMemory held(descriptor);
    const TrustedAccounts trusted;
    if (!trusted.known())
        return Ownership::Unknown;
    if (!trusted.includes(owner))
        return Ownership::OtherOwner;
    if (dacl == nullptr)
        return Ownership::WritableByOthers; // no DACL: everyone may do anything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return Ownership::Unknown;
        const ACE_HEADER *header = static_cast<const ACE_HEADER *>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue; // for objects made inside, not this one
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE
            || header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return Ownership::WritableByOthers; // a kind of grant not read here
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        if ((allowed->Mask & kChangingRights) != 0 && !trusted.includes(sid))
            return Ownership::WritableByOthers;
    }
    return Ownership::Private;
}

} // namespace

bool identityOfFile(FileHandle file, FileIdentity *identity)
{
    return identityOfHandle(reinterpret_cast<HANDLE>(file), identity);
}

bool identityOfFolder(const Folder &folder, FileIdentity *identity)
{
    return identityOfHandle(static_cast<HANDLE>(folderHandle(folder)), identity);
}

bool identityOfName(const Folder &folder, const char16_t *name, FileIdentity *identity)
{
    if (!folder.isOpen() || name == nullptr || !isSingleName(name)
        || std::u16string(name).find(u':') != std::u16string::npos || isDeviceOrStreamPath(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::u16string full = folder.path() + name;
    // The name itself, a reparse point included, opened only to be looked at.
    const HANDLE handle = CreateFileW(wide(full), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = identityOfHandle(handle, identity);
    CloseHandle(handle);
    return ok;
}

Ownership ownershipOfFile(FileHandle file)
{
    return ownershipOfHandle(reinterpret_cast<HANDLE>(file));
}

Ownership ownershipOfFolder(const Folder &folder)
{
    return ownershipOfHandle(static_cast<HANDLE>(folderHandle(folder)));
}

} // namespace platform
} // namespace velmor
