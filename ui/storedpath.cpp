/*
 * Gates a recorded install path behind the folder trust check, logging the reason when it is
 * refused.
 */
#include "storedpath.h"

#include "debuglog.h"
#include "platform/foldertrust.h"

#include <QDir>

namespace velmor {
namespace ui {

QString trustedStoredPath(const QString &stored)
{
    if (stored.isEmpty())
        return stored;
    std::string why;
    // Native separators serve the check alone; an accepted path is returned unchanged.
    if (platform::folderTrustedForElevation(QDir::toNativeSeparators(stored).toStdString(), &why))
        return stored;
    VELMOR_LOG << "the recorded install path is not used:" << QString::fromStdString(why);
    return QString();
}

} // namespace ui
} // namespace velmor
