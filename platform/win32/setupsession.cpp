/*
 * Gives the installer its Windows surroundings: the default log place, the raw command line and
 * the parent's console for output.
 */
#include "platform/setupsession.h"
#include "platform/utf.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

namespace velmor {
namespace platform {

namespace {

std::string utf8(const wchar_t *text)
{
    const std::u16string wide(reinterpret_cast<const char16_t *>(text));
    return utf16ToUtf8(wide);
}

} // namespace

LogPlace defaultLogPlace()
{
    // The known folder, not %ProgramData%: the environment comes from
    // whoever started the elevated installer.
    LogPlace place;
    place.fileName = "VelmorSetup.log";
    place.ownFolders = {"Velmor"};
    PWSTR folder = nullptr;
    // On failure baseFolder stays empty; the buffer is freed either way, as CoTaskMemFree accepts
    // null.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)))
        place.baseFolder = utf8(folder);
    CoTaskMemFree(folder);
    return place;
}

std::string rawCommandLine()
{
    return utf8(GetCommandLineW());
}

void useParentConsole()
{
    // Without a parent console to attach to, both streams stay as they were.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE *stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    freopen_s(&stream, "CONOUT$", "w", stderr);
}

} // namespace platform
} // namespace velmor
