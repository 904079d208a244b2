#include "storedpath.h"

#include "debuglog.h"

#ifndef Q_OS_WIN
#include "platform/foldertrust.h"

#include <QDir>
#endif

namespace velmor {
namespace ui {

QString trustedStoredPath(const QString &stored)
{
    if (stored.isEmpty())
        return stored;
#ifdef Q_OS_WIN
    // Not yet checked on Windows: the folder's security descriptor is to
    // be read through the platform layer.
    return stored;
#else
    std::string why;
    if (platform::folderTrustedForElevation(QDir::toNativeSeparators(stored).toStdString(), &why))
        return stored;
    VELMOR_LOG << "the recorded install path is not used:" << QString::fromStdString(why);
    return QString();
#endif
}

} // namespace ui
} // namespace velmor
