// The Windows crash hook: an unhandled-exception filter that writes a
// minidump through the debug-help library, loaded only when a crash happens.

#include "crashdump.h"
#include "platform/debugger.h"

#include <windows.h>
#include <dbghelp.h>

namespace velmor {
namespace {

// Full path of the debug-help library in the system folder, set at
// installation. Loading it by bare name would search the installer's own
// folder (usually Downloads) first and run whatever DLL lies there with the
// installer's administrator rights.
wchar_t g_dbgHelpPath[MAX_PATH] = {};

using MiniDumpWriteDumpFunction = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                 PMINIDUMP_EXCEPTION_INFORMATION,
                                                 PMINIDUMP_USER_STREAM_INFORMATION,
                                                 PMINIDUMP_CALLBACK_INFORMATION);

} // namespace

long __stdcall CrashDumpFilter(_EXCEPTION_POINTERS *pExceptionInfo)
{
    // A debugger gets the exception untouched.
    if (platform::IsDebuggerAttached())
        return EXCEPTION_CONTINUE_SEARCH;

    // Whatever happens below, the faulting code is not resumed: without a
    // dump the process still ends quietly, as it does with one.
    HMODULE hDbgHelp = ::LoadLibraryW(g_dbgHelpPath);
    if (!hDbgHelp)
        return EXCEPTION_EXECUTE_HANDLER;
    const FARPROC pfnProc = ::GetProcAddress(hDbgHelp, "MiniDumpWriteDump");
    if (!pfnProc) {
        ::FreeLibrary(hDbgHelp);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const auto pfnMiniDumpWriteDump =
        reinterpret_cast<MiniDumpWriteDumpFunction>(reinterpret_cast<void (*)()>(pfnProc));

    SYSTEMTIME stLocal;
    ::GetLocalTime(&stLocal);
    wchar_t szFileName[MAX_PATH] = {};
    ::wsprintfW(szFileName, L"%s-%04d%02d%02d-%02d%02d%02d.dmp", L"DumpFile", stLocal.wYear,
                stLocal.wMonth, stLocal.wDay, stLocal.wHour, stLocal.wMinute, stLocal.wSecond);

    HANDLE hFile = ::CreateFileW(szFileName, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        ::FreeLibrary(hDbgHelp);
        return EXCEPTION_EXECUTE_HANDLER;
    }

    MINIDUMP_EXCEPTION_INFORMATION exceptionInfo;
    exceptionInfo.ThreadId = ::GetCurrentThreadId();
    exceptionInfo.ExceptionPointers = pExceptionInfo;
    exceptionInfo.ClientPointers = FALSE;
    // A partly written dump is still worth keeping: the result is not checked.
    pfnMiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), hFile, MiniDumpWithDataSegs,
                         pExceptionInfo ? &exceptionInfo : nullptr, nullptr, nullptr);

    ::CloseHandle(hFile);
    ::FreeLibrary(hDbgHelp);
    return EXCEPTION_EXECUTE_HANDLER;
}

void PrepareCrashStackForThisThread()
{
    // Windows runs the filter on the faulting thread's own stack, with the
    // stack guard's reserve; there is nothing to set up.
}

void InstallCrashDumpFilter()
{
    const UINT length = ::GetSystemDirectoryW(g_dbgHelpPath, MAX_PATH);
    static const wchar_t kLibrary[] = L"\\DbgHelp.dll";
    if (length == 0 || length + sizeof(kLibrary) / sizeof(wchar_t) > MAX_PATH)
        g_dbgHelpPath[0] = L'\0'; // LoadLibraryW fails: no dump, still a quiet end
    else
        ::lstrcatW(g_dbgHelpPath, kLibrary);

    ::SetUnhandledExceptionFilter(CrashDumpFilter);
}

} // namespace velmor
