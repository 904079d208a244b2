/*
 * Judges from an object's owner and access list whether accounts outside a chosen set could change
 * it, and words the result. judgeHandle fetches the descriptor behind an open handle and passes it
 * to judgeDescriptor, which compares its SIDs with a TrustedAccounts built beforehand;
 * describeFinding turns the finding into text. A check that cannot be completed keeps the default
 * verdict, Unreadable.
 */
#include "securitydescriptor.h"

#include <aclapi.h>
#include <sddl.h>

namespace velmor {
namespace platform {

namespace {

LocalMemory sidFromText(const wchar_t *text)
{
    // ConvertStringSidToSidW allocates with LocalAlloc, so LocalMemory's LocalFree is the matching
    // release.
    PSID sid = nullptr;
    return LocalMemory(ConvertStringSidToSidW(text, &sid) ? sid : nullptr);
}

// A null other matches nobody, so a SID that could not be built can make the judgement stricter
// but not looser.
bool sameSid(PSID sid, const LocalMemory &other)
{
    return other != nullptr && EqualSid(sid, other.get());
}

// The process's own user.
LocalMemory processUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    // The first query is expected to fail and only reports the size: the SID behind TOKEN_USER
    // varies in length.
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    LocalMemory buffer(size != 0 ? LocalAlloc(LMEM_FIXED, size) : nullptr);
    const bool ok = buffer != nullptr && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    if (!ok)
        return nullptr;
    // This SID lies inside buffer, which is freed on return, so the caller gets a copy of its own.
    const PSID sid = static_cast<TOKEN_USER *>(buffer.get())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    LocalMemory copy(LocalAlloc(LMEM_FIXED, length));
    if (copy == nullptr || !CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}

std::string sidText(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid))
        return "(none)";
    char *text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "(unreadable)";
    std::string out(text);
    LocalFree(text);
    return out;
}

// Lists the kinds of entry that grant rights, including those whose SID judgeDescriptor cannot
// locate; leaving one out here would make its grant go unnoticed.
bool isAllowType(BYTE type)
{
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE
           || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
           || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

} // namespace

bool processElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true; // unknown: judged as strictly as an elevated one
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    // A failed query counts as elevated, like the failed open above.
    return !read || elevation.TokenIsElevated != 0;
}

// m_known stays true when no user is asked for. If the user was asked for but not found, it turns
// false and judgeDescriptor refuses to judge.
TrustedAccounts::TrustedAccounts(bool withProcessUser)
{
    if (withProcessUser) {
        m_user = processUser();
        m_known = m_user != nullptr;
    }
    static const wchar_t *const kSids[] = {
        L"S-1-5-32-544", // Administrators
        L"S-1-5-18",     // SYSTEM
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", // TrustedInstaller
    };
    for (const wchar_t *text : kSids) {
        LocalMemory sid = sidFromText(text);
        if (sid != nullptr)
            m_system.push_back(std::move(sid));
    }
}

// Validity is checked first because EqualSid is undefined for an invalid SID. A null SID, such as
// a missing owner, is not included.
bool TrustedAccounts::includes(PSID sid) const
{
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    if (sameSid(sid, m_user))
        return true;
    for (const LocalMemory &trusted : m_system) {
        if (sameSid(sid, trusted))
            return true;
    }
    return false;
}

DescriptorFinding judgeDescriptor(PSECURITY_DESCRIPTOR descriptor, const TrustedAccounts &trusted,
                                  const DescriptorRules &rules)
{
    DescriptorFinding finding;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !trusted.known() || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)
        || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        // The || chain stops before any API call when the descriptor is null or the accounts are
        // unknown, so GetLastError would be stale there and a fixed code is used.
        finding.error = descriptor == nullptr || !trusted.known() ? ERROR_INVALID_PARAMETER : GetLastError();
        return finding;
    }
    // The owner comes first because an owner can normally rewrite the access list, whatever its
    // entries say.
    if (!trusted.includes(owner)) {
        finding.verdict = DescriptorVerdict::OtherOwner;
        finding.account = sidText(owner);
        return finding;
    }
    // An empty list is another matter: with AceCount 0 it grants nothing, the loop is skipped and
    // the verdict is Trusted.
    if (!present || dacl == nullptr) {
        finding.verdict = DescriptorVerdict::NoAccessList;
        return finding;
    }
    // OWNER RIGHTS stands for the owner, trusted above; CREATOR OWNER and
    // CREATOR GROUP match nobody until an object made inside takes them
    // over for its own creator.
    static const LocalMemory ownerRights = sidFromText(L"S-1-3-4");
    static const LocalMemory creatorOwner = sidFromText(L"S-1-3-0");
    static const LocalMemory creatorGroup = sidFromText(L"S-1-3-1");
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            finding.error = GetLastError();
            return finding;
        }
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (!isAllowType(header->AceType))
            continue; // deny entries, and nothing else in an access list grants
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 && !rules.inheritOnlyCounts)
            continue; // for what is made inside, not this one
        // The mask stands at the same place in every kind of allow entry.
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        // One shared bit is enough. With the default rights, an entry for FILE_GENERIC_READ is
        // passed over, while one holding just FILE_WRITE_DATA goes on to the SID check.
        if ((allowed->Mask & rules.rights) == 0)
            continue;
        // Object entries put flags and optional GUIDs between mask and SID, so SidStart would not
        // be the SID; they are reported by number, as in "(an entry of type 5)". Callback entries
        // keep the plain layout, and their condition is ignored: the grant counts as if it held.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            finding.verdict = DescriptorVerdict::OthersMayChange;
            finding.account = "(an entry of type " + std::to_string(header->AceType) + ")";
            return finding;
        }
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        if (trusted.includes(sid) || sameSid(sid, ownerRights) || sameSid(sid, creatorOwner)
            || sameSid(sid, creatorGroup))
            continue;
        finding.verdict = DescriptorVerdict::OthersMayChange;
        finding.account = sidText(sid);
        return finding;
    }
    finding.verdict = DescriptorVerdict::Trusted;
    return finding;
}

DescriptorFinding judgeHandle(HANDLE handle, const TrustedAccounts &trusted, const DescriptorRules &rules)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetSecurityInfo returns its error directly rather than through GetLastError. The descriptor
    // it allocates must be released with LocalFree, which held does once the judgement is made;
    // the finding owns its text and outlives it.
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        DescriptorFinding finding;
        finding.error = error;
        return finding;
    }
    const LocalMemory held(descriptor);
    return judgeDescriptor(descriptor, trusted, rules);
}

std::string describeFinding(const DescriptorFinding &finding)
{
    switch (finding.verdict) {
    case DescriptorVerdict::Trusted: return "trusted";
    case DescriptorVerdict::OtherOwner: return "owned by " + finding.account;
    case DescriptorVerdict::OthersMayChange: return "grants " + finding.account + " the right to change it";
    case DescriptorVerdict::NoAccessList: return "has no access list (everyone may change it)";
    case DescriptorVerdict::Unreadable:
        return "security descriptor unreadable (error " + std::to_string(finding.error) + ")";
    }
    return std::string();
}

} // namespace platform
} // namespace velmor
