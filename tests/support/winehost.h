// What a Windows test program needs to know when it runs under Wine on a
// Linux machine: whether it does, and how Windows and Unix paths of the
// same file relate (Linux programs it starts take Unix paths).
#pragma once

#include <QString>

namespace velmor {
namespace testing {

// True in a Windows build running under Wine; false everywhere else.
bool runningUnderWine();

// Under Wine: the Unix path of a Windows path, and the Windows path of a
// Unix path ("Z:\usr\bin\python3"); empty when Wine cannot map it.
// Elsewhere the path itself.
QString unixPathOf(const QString &windowsPath);
QString windowsPathOf(const QString &unixPath);

} // namespace testing
} // namespace velmor
