#include "platform/shell.h"

#include "securitydescriptor.h"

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

class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_handle; }
    HANDLE *put() { return &m_handle; }

private:
    HANDLE m_handle = nullptr;
};

bool tokenElevated(HANDLE token)
{
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)
           || elevation.TokenIsElevated != 0;
}

// An elevated installer starts the client as the signed-in user would from
// the desktop: with the token of the desktop shell's process, the user's
// own unelevated one. Without a shell, or with one that runs elevated
// itself, there is nobody to start it as.
StartResult startAsDesktopUser(const std::wstring &application, std::wstring commandLine,
                               const std::wstring &folder)
{
    const HWND shellWindow = GetShellWindow();
    DWORD shellId = 0;
    if (shellWindow == nullptr || GetWindowThreadProcessId(shellWindow, &shellId) == 0 || shellId == 0)
        return StartResult::NoUserToStartAs;
    const Handle shell(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellId));
    Handle shellToken;
    if (shell.get() == nullptr || !OpenProcessToken(shell.get(), TOKEN_DUPLICATE | TOKEN_QUERY, shellToken.put())
        || tokenElevated(shellToken.get()))
        return StartResult::NoUserToStartAs;
    Handle primary;
    if (!DuplicateTokenEx(shellToken.get(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT
                              | TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, primary.put()))
        return StartResult::NoUserToStartAs;
    // No environment given: the user's own, made from their profile.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessWithTokenW(primary.get(), 0, application.c_str(), &commandLine[0], 0, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &startup, &started))
        return StartResult::Failed;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return StartResult::Started;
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
    if (processElevated())
        return startAsDesktopUser(wide(program), file, folder);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), L"", folder.c_str(),
                                           SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32 ? StartResult::Started : StartResult::Failed;
}

} // namespace platform
} // namespace velmor
