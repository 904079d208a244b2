// The Windows side of the window suites' isolated home (kept out of the
// header: the system headers define words such as "near").
#include "uitestsupport.h"

#include <QFile>

#include <windows.h>

void removeInstallerTraces(const QString &desktop)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velmor");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmor");
    QFile::remove(desktop + QStringLiteral("/Velmor云电脑.lnk"));
}
