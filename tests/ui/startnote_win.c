/* The Windows stand-in for the installed client in the window suites: it
 * notes where and with how many arguments it was started, in
 * "<its own path>.started" (working folder, then the count, one a line). */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t *argv[])
{
    (void)argv;
    wchar_t self[MAX_PATH + 16] = L"";
    const DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wcscat(self, L".started");

    wchar_t cwd[MAX_PATH] = L"";
    char cwdUtf8[4 * MAX_PATH] = "";
    if (!GetCurrentDirectoryW(MAX_PATH, cwd)
        || !WideCharToMultiByte(CP_UTF8, 0, cwd, -1, cwdUtf8, sizeof cwdUtf8, NULL, NULL))
        return 1;
    FILE *note = _wfopen(self, L"wb");
    if (!note)
        return 1;
    fprintf(note, "%s\n%d\n", cwdUtf8, argc - 1);
    return fclose(note) == 0 ? 0 : 1;
}
