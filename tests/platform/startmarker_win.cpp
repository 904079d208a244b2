// Started by the shell tests: writes "started.txt" into its working folder,
// holding the number of arguments it was given.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main()
{
    int count = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
    FILE *marker = std::fopen("started.txt", "w");
    if (!marker)
        return 1;
    std::fprintf(marker, "arguments=%d", count - 1);
    std::fclose(marker);
    return 0;
}
