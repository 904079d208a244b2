/*
 * Turns an SDDL string into a security descriptor and sets its discretionary access list on the
 * named folder, returning false when a step fails.
 */
#include "folderaccess_win.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace ziptest {

bool setFolderAccess(const std::filesystem::path &folder, const wchar_t *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    std::wstring name = folder.wstring();
    const bool set = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
                     && SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              dacl, nullptr)
                            == ERROR_SUCCESS;
    // dacl points into the descriptor's memory, so it is freed only after the list was applied.
    LocalFree(descriptor);
    return set;
}

} // namespace ziptest
