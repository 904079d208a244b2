// Runs a helper program of the Windows suites and waits for it: as the
// test itself runs, or with the user's unelevated token (the linked token
// of an elevated one, as the desktop runs programs).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace wintest {

inline bool runningElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
    CloseHandle(token);
    return elevated;
}

// A program beside the test executable.
inline std::filesystem::path besideThisTest(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, length)).parent_path() / name;
}

inline std::wstring quoted(const std::wstring &text)
{
    return L"\"" + text + L"\"";
}

// The exit code, or -1 when it could not be run or did not end in a minute.
inline int runAndWait(const std::wstring &commandLine, bool unelevated)
{
    HANDLE own = nullptr;
    HANDLE primary = nullptr;
    if (unelevated && runningElevated()) {
        TOKEN_LINKED_TOKEN linked{};
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)
            || !GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size))
            return -1;
        const BOOL duplicated = DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr,
                                                 SecurityImpersonation, TokenPrimary, &primary);
        CloseHandle(linked.LinkedToken);
        CloseHandle(own);
        if (!duplicated)
            return -1;
    }
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = primary != nullptr
                        ? CreateProcessAsUserW(primary, nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                               nullptr, &startup, &started)
                        : CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &started);
    if (primary != nullptr)
        CloseHandle(primary);
    if (!ok)
        return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(started.hProcess, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(started.hProcess, &code))
        code = DWORD(-1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}

} // namespace wintest
