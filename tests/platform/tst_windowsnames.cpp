// Which paths Windows would take as a device or an alternate data stream.
#include "platform/windowsnames.h"

#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

using velmor::platform::isDeviceOrStreamPath;

namespace {

TEST(WindowsNames, DevicesAndStreamsAreRecognised)
{
    // A device name counts in either case, as any path component, before any extension and with
    // trailing dots or spaces, so "C:\Velmor\con\x.txt" is refused for its folder. Superscript
    // digits count as port numbers.
    const char16_t *const refused[] = {
        u"CON", u"con", u"C:\\Velmor\\nul", u"C:\\Velmor\\NUL.txt", u"C:/Velmor/aux.tar.gz",
        u"prn", u"conin$", u"CONOUT$.log", u"COM1", u"com9.bin", u"LPT1", u"lpt0", u"COM\u00b9",
        u"LPT\u00b3.txt", u"con.", u"CON .txt", u"nul  ", u"C:\\Velmor\\con\\x.txt",
        u"sub/Lpt5/inner.dll", u"C:\\Velmor\\file.txt:hidden", u"C:\\Velmor\\file.txt::$DATA",
        u"dir:stream\\x", u"relative:name", u"\\\\.\\PhysicalDrive0", u"//./COM1",
        u"\\\\?\\C:\\Velmor\\x.txt:s", u"\\\\?\\C:\\Velmor\\CON",
    };
    for (const char16_t *path : refused)
        EXPECT_TRUE(isDeviceOrStreamPath(path)) << velmor::platform::utf16ToUtf8(path) << " should be refused";

    // These come close to the refused ones: the part before the first dot must be a whole device
    // name, so "com10.txt" and "CONSOLE.txt" pass, as does "a.con". A colon after a single leading
    // letter is a drive, unlike the one in "relative:name".
    const char16_t *const allowed[] = {
        u"C:\\Velmor\\OrvaneClient.exe", u"C:/Velmor/data/info.txt", u"c:relative.txt",
        u"CONSOLE.txt", u"icon.png", u"connect", u"nullable.dll", u"com10.txt", u"lpt", u"COMA",
        u"auxiliary\\x", u"a.con", u"x.nul", u"\\\\server\\share\\file.txt",
        u"\\\\?\\C:\\Velmor\\OrvaneClient.exe", u"\u4e2d\u6587\\\u6587\u4ef6.txt", u"", u"C:",
        u"C:\\",
    };
    for (const char16_t *path : allowed)
        EXPECT_FALSE(isDeviceOrStreamPath(path)) << velmor::platform::utf16ToUtf8(path) << " should be allowed";
}

} // namespace
