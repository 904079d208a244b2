#include "platform/foldertrust.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace velmor {
namespace platform {

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], length);
    return out;
}

bool processElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)
                          && elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// Administrators, the system and the installer service.
bool trustedSid(PSID sid)
{
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return true;
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer))
        return false;
    const bool same = EqualSid(sid, installer) != 0;
    LocalFree(installer);
    return same;
}

// Rights that let their holder replace what lies below a folder above the
// install folder, or change who may.
constexpr DWORD kAboveRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
// ... and the install folder itself: adding files to it as well.
constexpr DWORD kFolderRights = kAboveRights | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;

bool checkLevel(const std::wstring &level, const std::string &shown, bool last, std::string *why)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(level.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        *why = shown + ": security information unreadable (error " + std::to_string(error) + ")";
        return false;
    }
    bool trusted = true;
    if (owner == nullptr || !trustedSid(owner)) {
        *why = shown + " is not owned by the administrators or the system";
        trusted = false;
    } else if (dacl == nullptr) {
        *why = shown + " has no access list: everyone may change it";
        trusted = false;
    } else {
        const DWORD rights = last ? kFolderRights : kAboveRights;
        for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
            void *ace = nullptr;
            if (!GetAce(dacl, i, &ace))
                continue;
            const auto *header = static_cast<const ACE_HEADER *>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
            PSID sid = const_cast<DWORD *>(&allowed->SidStart);
            if ((allowed->Mask & rights) != 0 && !trustedSid(sid)) {
                *why = shown + " grants another account the right to change it";
                trusted = false;
            }
        }
    }
    LocalFree(descriptor);
    return trusted;
}

} // namespace

bool folderTrustedForElevation(const std::string &path, std::string *why)
{
    // An installer that is not elevated gains nothing from a folder of
    // its own user.
    if (!processElevated())
        return true;
    std::wstring full = wide(path);
    for (wchar_t &c : full) {
        if (c == L'/')
            c = L'\\';
    }
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\') {
        *why = path + " is not a path on a drive";
        return false;
    }
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES
        || !(GetFileAttributesW(full.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = path + " is not a folder";
        return false;
    }
    // The drive root, then each folder below it.
    std::vector<std::wstring> levels{full.substr(0, 3)};
    for (size_t at = 3; at <= full.size(); ++at) {
        if ((at == full.size() || full[at] == L'\\') && at > 0 && full[at - 1] != L'\\')
            levels.push_back(full.substr(0, at));
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        const DWORD attributes = GetFileAttributesW(levels[i].c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *why = path + ": a folder on the way is a link";
            return false;
        }
        if (!checkLevel(levels[i], path + " (level " + std::to_string(i) + ")", i + 1 == levels.size(), why))
            return false;
    }
    return true;
}

} // namespace platform
} // namespace velmor
