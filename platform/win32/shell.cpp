#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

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

std::string utf8(const wchar_t *text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(size_t(length - 1));
    return out;
}

} // namespace

std::string programFilesFolder()
{
    // The result code is not examined: the buffer holds whatever was
    // expanded, up to its first NUL.
    wchar_t buffer[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%", buffer, MAX_PATH);
    buffer[MAX_PATH - 1] = L'\0';
    return utf8(buffer);
}

StartResult startProgram(const std::string &program, const std::string &workingDirectory)
{
    const std::wstring file = L"\"" + wide(program) + L"\"";
    const std::wstring folder = wide(workingDirectory);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), L"", folder.c_str(),
                                           SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32 ? StartResult::Started : StartResult::Failed;
}

} // namespace platform
} // namespace velmor
