// A program that just runs for a while, so that its file is in use: the
// stand-in for a running client whose files a package update replaces.
#include <windows.h>

int main()
{
    Sleep(120000);
    return 0;
}
