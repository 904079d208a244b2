/* Windows stand-in for the installed client in the demo package: it notes
 * that it was started (time, process id, working folder, arguments) in
 * "client-started.log" beside itself, then stays running for
 * %VELMOR_DEMO_CLIENT_SECONDS% seconds (default 0), like a client in use
 * whose executable cannot be replaced while it runs. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t *argv[])
{
    (void)argv;
    wchar_t self[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wchar_t *slash = wcsrchr(self, L'\\');
    if (slash)
        *slash = L'\0';
    wchar_t log_path[MAX_PATH + 32];
    _snwprintf(log_path, MAX_PATH + 32, L"%ls\\client-started.log", self);
    log_path[MAX_PATH + 31] = L'\0';

    wchar_t cwd[MAX_PATH] = L"?";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SYSTEMTIME now;
    GetLocalTime(&now);

    char line[3 * MAX_PATH];
    char cwd_utf8[2 * MAX_PATH] = "?";
    WideCharToMultiByte(CP_UTF8, 0, cwd, -1, cwd_utf8, sizeof cwd_utf8, NULL, NULL);
    snprintf(line, sizeof line,
             "Velmor client started %04u-%02u-%02u %02u:%02u:%02u pid %lu cwd %s args %d\n",
             now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
             (unsigned long)GetCurrentProcessId(), cwd_utf8, argc - 1);
    fputs(line, stderr);
    FILE *log = _wfopen(log_path, L"ab");
    if (log) {
        fputs(line, log);
        fclose(log);
    }

    wchar_t stay[32];
    if (GetEnvironmentVariableW(L"VELMOR_DEMO_CLIENT_SECONDS", stay, 32) > 0 && _wtoi(stay) > 0)
        Sleep((DWORD)_wtoi(stay) * 1000u);
    return 0;
}
