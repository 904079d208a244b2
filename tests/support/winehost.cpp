/*
 * Detects Wine and converts paths through functions that Wine alone exports, looked up at run time
 * so the program also starts on real Windows. Without those exports, and in builds for other
 * systems, paths come back unchanged, so callers need no case of their own.
 */
#include "winehost.h"

#include <QDir>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmor {
namespace testing {

#ifdef _WIN32

namespace {

// Wine's own exports: present only when the system is Wine.
using WineGetVersion = const char *(__cdecl *)();
using WineGetUnixFileName = char *(__cdecl *)(const WCHAR *dosPath);
using WineGetDosFileName = WCHAR *(__cdecl *)(const char *unixPath);

// Null when the module is not loaded or lacks the export; callers must check before calling.
template<typename Function> Function wineExport(const wchar_t *module, const char *name)
{
    const HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(handle, name))) : nullptr;
}

} // namespace

bool runningUnderWine()
{
    return wineExport<WineGetVersion>(L"ntdll.dll", "wine_get_version") != nullptr;
}

QString unixPathOf(const QString &windowsPath)
{
    const auto convert = wineExport<WineGetUnixFileName>(L"kernel32.dll", "wine_get_unix_file_name");
    if (!convert)
        return windowsPath;
    // Qt paths use forward slashes; the DOS form handed to Wine gets backslashes.
    const std::wstring dos = QDir::toNativeSeparators(windowsPath).toStdWString();
    char *unixName = convert(dos.c_str());
    if (!unixName)
        return QString();
    const QString result = QString::fromUtf8(unixName);
    // Wine allocates the name on the process heap and the caller frees it, after the copy into the
    // QString.
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
}

QString windowsPathOf(const QString &unixPath)
{
    const auto convert = wineExport<WineGetDosFileName>(L"kernel32.dll", "wine_get_dos_file_name");
    if (!convert)
        return unixPath;
    WCHAR *dos = convert(unixPath.toUtf8().constData());
    if (!dos)
        return QString();
    const QString result = QString::fromWCharArray(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

#else

bool runningUnderWine()
{
    return false;
}

QString unixPathOf(const QString &windowsPath)
{
    return windowsPath;
}

QString windowsPathOf(const QString &unixPath)
{
    return unixPath;
}

#endif

} // namespace testing
} // namespace velmor
