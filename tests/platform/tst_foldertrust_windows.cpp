// Whether an elevated installer may use a folder a user's settings name
// (platform/foldertrust.h) on Windows.
//
// Wine cannot hold what this is about on real files: every file and folder
// is owned by the one user Wine runs as (setting another owner is accepted
// and ignored), and an access list is turned into Unix permission bits
// (no inherited entries, no deny entries, no "add only"). So the rules are
// tested on security descriptors built from SDDL, with the same reader the
// folders go through; on real folders what Wine does keep: its user's own
// folders refused elevated and passed unelevated, a folder others may write,
// a link on the way, missing and malformed paths.
#include "platform/foldertrust.h"

#include "folderaccess_win.h"
#include "securitydescriptor.h"
#include "testdir.h"
#include "tokenrun_win.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

using velmor::platform::DescriptorRules;
using velmor::platform::DescriptorVerdict;
using velmor::platform::folderTrustedForElevation;
using velmor::platform::judgeDescriptor;
using velmor::platform::kChangingRights;
using velmor::platform::TrustedAccounts;
using ziptest::readBytes;
using ziptest::TempDir;
using ziptest::setFolderAccess;
namespace fs = std::filesystem;

namespace {

#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

struct Case
{
    const char *what;
    const wchar_t *sddl;
    DescriptorVerdict asFolder; // the install folder itself
    DescriptorVerdict asAbove;  // a folder on the way to it
    const char *account;        // named in the finding, or ""
};

constexpr DescriptorVerdict kTrusted = DescriptorVerdict::Trusted;
constexpr DescriptorVerdict kOwner = DescriptorVerdict::OtherOwner;
constexpr DescriptorVerdict kOthers = DescriptorVerdict::OthersMayChange;

// Windows' own folders as a fresh system has them, and what a user or a
// careless tool can make of them.
const Case kCases[] = {
    {"Program Files",
     L"O:" TI "D:PAI(A;;FA;;;" TI ")(A;CIIO;GA;;;" TI ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
     L"(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
     L"(A;;0x1200a9;;;S-1-15-2-1)(A;OICIIO;GXGR;;;S-1-15-2-1)",
     kTrusted, kTrusted, ""},
    {"a folder the installer made in Program Files (inherited entries)",
     L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)",
     kTrusted, kTrusted, ""},
    // Every signed-in user may make folders in C:\ and owns what they make.
    {"the drive's root",
     L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
     kOthers, kTrusted, "S-1-5-11"},
    {"Everyone may write", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;WD)", kOthers, kOthers, "S-1-1-0"},
    {"Users may write, inherited from a folder above", L"O:BAD:AI(A;;FA;;;BA)(A;OICIID;0x1301bf;;;BU)", kOthers,
     kOthers, "S-1-5-32-545"},
    {"Users may delete what is inside", L"O:BAD:(A;;FA;;;BA)(A;;0x1200e9;;;BU)", kOthers, kOthers,
     "S-1-5-32-545"},
    {"Users may change the access list", L"O:BAD:(A;;FA;;;BA)(A;;0x401200a9;;;BU)", kOthers, kOthers,
     "S-1-5-32-545"},
    {"Users may add files only", L"O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)", kOthers, kTrusted, "S-1-5-32-545"},
    {"new files inside become writable by Users", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;GW;;;BU)", kOthers, kTrusted,
     "S-1-5-32-545"},
    {"owned by an ordinary user", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", kOwner, kOwner,
     "S-1-5-21-1-2-3-1001"},
    {"owned by Users", L"O:BUD:(A;;FA;;;BA)", kOwner, kOwner, "S-1-5-32-545"},
    // A deny entry protects nothing: the grant after it still counts (an
    // access list in another order, or another group of the same user,
    // gets through), and grants nothing itself.
    {"a deny entry before a grant", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)(A;;FA;;;WD)", kOthers, kOthers, "S-1-1-0"},
    {"a deny entry alone", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", kTrusted, kTrusted, ""},
    {"OWNER RIGHTS stands for a trusted owner", L"O:BAD:(A;;FA;;;S-1-3-4)(A;;0x1200a9;;;WD)", kTrusted, kTrusted,
     ""},
};

TEST(WindowsFolderTrust, RulesOnDescriptors)
{
    const TrustedAccounts administrators(false);
    for (const Case &c : kCases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << c.what << ": error " << GetLastError();
        DescriptorRules folder;
        folder.inheritOnlyCounts = true;
        DescriptorRules above;
        above.rights = kChangingRights & ~(FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY);
        const auto asFolder = judgeDescriptor(descriptor, administrators, folder);
        const auto asAbove = judgeDescriptor(descriptor, administrators, above);
        LocalFree(descriptor);
        EXPECT_EQ(asFolder.verdict, c.asFolder) << c.what;
        EXPECT_EQ(asAbove.verdict, c.asAbove) << c.what;
        if (c.asFolder != kTrusted && c.account[0] != 0) {
            EXPECT_EQ(asFolder.account, c.account) << c.what;
        }
    }
}

// A descriptor without an access list lets everyone do anything.
TEST(WindowsFolderTrust, NoAccessListFails)
{
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_EQ(judgeDescriptor(&descriptor, TrustedAccounts(false), DescriptorRules()).verdict,
              DescriptorVerdict::NoAccessList);
    LocalFree(administrators);
}

// The process's own user passes only when it is asked for (an installer
// that is not elevated).
TEST(WindowsFolderTrust, TheProcessUserOnlyWhenAskedFor)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    wchar_t *user = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &user));
    const std::wstring sddl = L"O:" + std::wstring(user) + L"D:(A;;FA;;;" + user + L")(A;;FA;;;SY)";
    LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    EXPECT_EQ(judgeDescriptor(descriptor, TrustedAccounts(false), DescriptorRules()).verdict, kOwner);
    EXPECT_EQ(judgeDescriptor(descriptor, TrustedAccounts(true), DescriptorRules()).verdict, kTrusted);
    LocalFree(descriptor);
}

// folderTrustedForElevation in a helper with the user's unelevated token.
bool trustedUnelevated(const fs::path &path, std::string *why)
{
    TempDir out;
    const fs::path whyFile = out.path() / "why.txt";
    const int code = wintest::runAndWait(wintest::quoted(wintest::besideThisTest(L"platformcall_win.exe").wstring())
                                             + L" trust " + wintest::quoted(path.wstring()) + L" "
                                             + wintest::quoted(whyFile.wstring()),
                                         true);
    *why = fs::exists(whyFile) ? readBytes(whyFile) : std::string();
    EXPECT_TRUE(code == 0 || code == 1) << "helper ended with " << code;
    return code == 0;
}

// Wine's folders all belong to the user it runs as: elevated, none passes,
// since that user is also the desktop's unelevated one.
TEST(WindowsFolderTrust, ElevatedRefusesTheUsersOwnFolders)
{
    ASSERT_TRUE(wintest::runningElevated()) << "the suite runs elevated (as Wine runs it)";
    TempDir dir;
    std::string why;
    EXPECT_FALSE(folderTrustedForElevation(dir.path().u8string(), &why));
    EXPECT_NE(why.find("owned by S-1-5-21-"), std::string::npos) << why;
    // Unelevated, the same folder is the user's own and passes.
    EXPECT_TRUE(trustedUnelevated(dir.path(), &why)) << why;
}

TEST(WindowsFolderTrust, AFolderOthersMayChangeFails)
{
    TempDir dir;
    const fs::path open = dir.path() / "open";
    fs::create_directories(open / "inside");
    // Everyone may do anything in "open" (Wine keeps it as the bits rwx for
    // others).
    ASSERT_TRUE(setFolderAccess(open, L"D:(A;;FA;;;SY)(A;;FA;;;WD)"));

    std::string why;
    EXPECT_FALSE(trustedUnelevated(open, &why));
    EXPECT_NE(why.find("grants S-1-1-0"), std::string::npos) << why;
    // Below it too: whoever may remove or rename what is in it can swap the
    // folder below.
    EXPECT_FALSE(trustedUnelevated(open / "inside", &why));
    EXPECT_NE(why.find("open\\ grants S-1-1-0"), std::string::npos) << why;
}

// C:\velmor-trust-link\link is a Unix link to "real" beside it, made by the
// suite's fixture (wine-unix-link.sh); Wine shows it as a reparse point.
TEST(WindowsFolderTrust, ALinkOnTheWayFails)
{
    const fs::path base = "C:\\velmor-trust-link";
    const DWORD attributes = GetFileAttributesW((base / "link").c_str());
    ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        << "the fixture's link is missing";
    std::string why;
    EXPECT_TRUE(trustedUnelevated(base / "real" / "Velmor", &why)) << why;
    EXPECT_FALSE(trustedUnelevated(base / "link" / "Velmor", &why));
    EXPECT_NE(why.find("link\\ is a link"), std::string::npos) << why;
    EXPECT_FALSE(trustedUnelevated(base / "link", &why));
    EXPECT_NE(why.find("link\\ is a link"), std::string::npos) << why;
}

TEST(WindowsFolderTrust, MissingAndMalformedPathsFail)
{
    TempDir dir;
    std::string why;
    EXPECT_FALSE(trustedUnelevated(dir.path() / "missing", &why));
    EXPECT_NE(why.find("missing\\ does not exist"), std::string::npos) << why;
    for (const std::string &path : {std::string("Velmor"), std::string("\\\\server\\share\\Velmor"),
                                    dir.path().u8string() + "\\..\\x", std::string()}) {
        EXPECT_FALSE(folderTrustedForElevation(path, &why)) << path;
        EXPECT_FALSE(why.empty()) << path;
    }
}

} // namespace
