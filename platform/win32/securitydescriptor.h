// Who may change a file or folder, read from its security descriptor: the
// owner and the discretionary access list. One reader for every check of
// this layer that trusts a file or folder (the journal's ownership, the
// install path an elevated installer may use), each with its own accounts
// and rights.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace platform {

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// Whether the process runs elevated (an administrator's full token).
bool processElevated();

// Administrators, SYSTEM and TrustedInstaller, and with withProcessUser the
// process's own user: the accounts that may own and change what is trusted.
class TrustedAccounts
{
public:
    explicit TrustedAccounts(bool withProcessUser);

    // False when the process's user was asked for and could not be read.
    bool known() const { return m_known; }
    bool includes(PSID sid) const;

private:
    bool m_known = true;
    LocalMemory m_user;
    std::vector<LocalMemory> m_system;
};

// Rights that change an object or who may: writing, appending, extended
// attributes and attributes, removing it or what is in it, its access list
// and its owner, and the generic forms that include them.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                        | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE
                                        | GENERIC_ALL | MAXIMUM_ALLOWED;

struct DescriptorRules
{
    ACCESS_MASK rights = kChangingRights; // none of them for anyone else
    // Entries that apply only to what is made inside a folder count too:
    // they give others rights over its files (CREATOR OWNER's are the
    // creator's own and do not count).
    bool inheritOnlyCounts = false;
};

enum class DescriptorVerdict {
    Trusted,
    OtherOwner,      // account: the owner
    OthersMayChange, // account: who may (or a kind of entry not read here)
    NoAccessList,    // a missing access list grants everyone everything
    Unreadable       // error: why
};

struct DescriptorFinding
{
    DescriptorVerdict verdict = DescriptorVerdict::Unreadable;
    std::string account; // the SID as text, "S-1-1-0"
    unsigned long error = 0;
};

// Judges a descriptor: its owner must be one of the trusted accounts, and
// no allow entry may grant any of the rules' rights to anyone else. A deny
// entry grants nothing and protects nothing (it is not counted on).
DescriptorFinding judgeDescriptor(PSECURITY_DESCRIPTOR descriptor, const TrustedAccounts &trusted,
                                  const DescriptorRules &rules);
// The descriptor of the object behind the handle (opened with READ_CONTROL).
DescriptorFinding judgeHandle(HANDLE handle, const TrustedAccounts &trusted, const DescriptorRules &rules);

// "owned by S-1-5-21-...", "grants S-1-1-0 the right to change it", ...
std::string describeFinding(const DescriptorFinding &finding);

} // namespace platform
} // namespace velmor
