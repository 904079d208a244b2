// Each folder from the drive's root down is opened by name inside the one
// above (never through a reparse point, and kept open, so none of them can
// be renamed or swapped meanwhile), and its owner and access list are read
// through the handle that was opened.
#include "platform/foldertrust.h"

#include "folderhandle.h"
#include "platform/folder.h"
#include "platform/utf.h"
#include "securitydescriptor.h"

#include <windows.h>

#include <vector>

namespace velmor {
namespace platform {

namespace {

// A folder above may let others add names (every signed-in user may make
// folders in "C:\"), as a sticky folder does on POSIX: adding changes
// nothing on the way. Removing, renaming, writing attributes or changing
// who may is refused there as in the folder itself.
constexpr ACCESS_MASK kAboveRights = kChangingRights & ~(FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY);

bool checkLevel(const Folder &folder, const TrustedAccounts &trusted, bool last, const std::string &shown,
                std::string *why)
{
    DescriptorRules rules;
    rules.rights = last ? kChangingRights : kAboveRights;
    rules.inheritOnlyCounts = last; // what is made in the install folder takes them over
    const DescriptorFinding finding = judgeHandle(static_cast<HANDLE>(folderHandle(folder)), trusted, rules);
    if (finding.verdict == DescriptorVerdict::Trusted)
        return true;
    *why = shown + " " + describeFinding(finding);
    return false;
}

std::string openError(const std::string &shown, OpenFolderResult result)
{
    switch (result) {
    case OpenFolderResult::Missing: return shown + " does not exist";
    case OpenFolderResult::NotAFolder: return shown + " is a link, junction or other reparse point, or no folder";
    default: return shown + " cannot be opened (error " + std::to_string(GetLastError()) + ")";
    }
}

} // namespace

bool folderTrustedForElevation(const std::string &path, std::string *why)
{
    std::u16string full = utf8ToUtf16(path.data(), path.size());
    for (char16_t &c : full) {
        if (c == u'/')
            c = u'\\';
    }
    const bool onDrive = full.size() >= 3 && full[1] == u':' && full[2] == u'\\'
                         && ((full[0] >= u'A' && full[0] <= u'Z') || (full[0] >= u'a' && full[0] <= u'z'));
    if (!onDrive) {
        *why = path + " is not an absolute path on a drive";
        return false;
    }
    std::vector<std::u16string> names;
    std::u16string name;
    for (std::size_t at = 3; at <= full.size(); ++at) {
        if (at < full.size() && full[at] != u'\\') {
            name.push_back(full[at]);
            continue;
        }
        if (name == u"." || name == u"..") {
            *why = path + " names . or ..";
            return false;
        }
        if (!name.empty())
            names.push_back(name);
        name.clear();
    }

    // An elevated installer trusts the administrators alone: its user is
    // also the one the desktop runs unelevated. One that is not elevated
    // gains nothing from a folder of its own user.
    const TrustedAccounts trusted(!processElevated());
    const std::u16string root = full.substr(0, 3);
    std::string shown = utf16ToUtf8(root);
    Folder folder = openRootFolder(root.c_str());
    if (!folder.isOpen()) {
        *why = openError(shown, OpenFolderResult::Failed);
        return false;
    }
    if (!checkLevel(folder, trusted, names.empty(), shown, why))
        return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        shown += utf16ToUtf8(names[i]) + "\\";
        Folder next;
        const OpenFolderResult opened = openFolderIn(folder, names[i].c_str(), &next);
        if (opened != OpenFolderResult::Opened) {
            *why = openError(shown, opened);
            return false;
        }
        if (!checkLevel(next, trusted, i + 1 == names.size(), shown, why))
            return false;
        // The folder above stays open with the new one (its parent node).
        folder = std::move(next);
    }
    return true;
}

} // namespace platform
} // namespace velmor
