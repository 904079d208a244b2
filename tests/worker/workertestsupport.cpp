/*
 * Reads a whole file into memory for the tests, through the Win32 API on Windows and through QFile
 * elsewhere. A file that cannot be opened gives a marker text instead of its bytes.
 */
#include "workertestsupport.h"

#ifdef _WIN32
#include <QDir>

#include <windows.h>
#else
#include <QFile>
#endif

QByteArray fileContents(const QString &path)
{
#ifdef _WIN32
    // The worker holds its package open for writing and lets in only
    // readers that share everything themselves.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QByteArray("<missing>");
    QByteArray bytes;
    char buffer[64 * 1024];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of zero, so the count has to be tested
    // as well as the result.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, int(got));
    CloseHandle(file);
    return bytes;
#else
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
#endif
}
