/* Makes a running Windows process crash for real: starts a thread in it
 * whose entry point is an address nothing is mapped at, so the process
 * meets an access violation that nothing handles, exactly as a fault of
 * its own code would. The end-to-end runs use it on VelmorSetup.exe to
 * check that a crash leaves a minidump.
 *
 *   velmor-crashinject.exe <executable name, e.g. VelmorSetup.exe>
 * Exit code 0 when the thread was started in exactly one such process. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 2) {
        fwprintf(stderr, L"usage: velmor-crashinject.exe <executable name>\n");
        return 2;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    PROCESSENTRY32W entry;
    ZeroMemory(&entry, sizeof entry);
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    int found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, argv[1]) == 0) {
            pid = entry.th32ProcessID;
            ++found;
        }
    }
    CloseHandle(snapshot);
    if (found != 1) {
        fwprintf(stderr, L"velmor-crashinject: %d processes named %ls\n", found, argv[1]);
        return 1;
    }
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, pid);
    if (!process) {
        fwprintf(stderr, L"velmor-crashinject: cannot open process %lu (%lu)\n", pid, GetLastError());
        return 1;
    }
    /* Address 16: inside the first page, which is never mapped. */
    HANDLE thread = CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)(ULONG_PTR)16,
                                       NULL, 0, NULL);
    if (!thread) {
        fwprintf(stderr, L"velmor-crashinject: no thread in %lu (%lu)\n", pid, GetLastError());
        return 1;
    }
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
