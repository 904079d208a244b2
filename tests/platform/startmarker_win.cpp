// Started by the shell tests: writes "started.txt" into its working folder,
// holding the number of arguments it was given and whether it runs
// elevated.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main()
{
    int count = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
    int elevated = -1;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
            elevated = elevation.TokenIsElevated != 0 ? 1 : 0;
        CloseHandle(token);
    }
    FILE *marker = std::fopen("started.txt.part", "w");
    if (!marker)
        return 1;
    std::fprintf(marker, "arguments=%d elevated=%d", count - 1, elevated);
    std::fclose(marker);
    // Complete once it has its name: the tests read it as soon as it is there.
    return MoveFileExW(L"started.txt.part", L"started.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
