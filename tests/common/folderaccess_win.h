// Windows suites: gives a folder the discretionary access list an SDDL
// string describes (Wine keeps it as the permission bits it maps to).
#pragma once

#include <filesystem>

namespace ziptest {

bool setFolderAccess(const std::filesystem::path &folder, const wchar_t *sddl);

} // namespace ziptest
