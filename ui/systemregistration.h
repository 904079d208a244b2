// Records a finished installation with the system: the desktop shortcut to
// the client, the install path and channel for the current user, and the
// entry in the list of installed programs. Failures are silent: the
// completion screen is shown all the same.
#pragma once

#include <QString>

namespace velmor {
namespace ui {

struct RegistrationPaths
{
    QString installDirectory; // exactly as shown in the window
    QString client;
    QString uninstaller;
    QString shortcut;
};

// First half, before the completion screen: derives the paths and creates
// the desktop shortcut.
RegistrationPaths createDesktopShortcut(const QString &installDirectory);

// Second half, after the completion screen: writes the registry values.
void writeRegistryValues(const RegistrationPaths &paths);

} // namespace ui
} // namespace velmor
