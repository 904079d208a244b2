// Records a finished installation with the system: the desktop shortcut to
// the client, the install path and channel for the current user, and the
// entry in the list of installed programs (on Linux also the menu entry of
// the client). Failures are silent to the user, the completion screen is
// shown all the same; on Linux the log says what was not made and why.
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
// the desktop shortcut (on Linux also the menu entry). On Linux `shortcut`
// is empty when no shortcut could be made.
RegistrationPaths createDesktopShortcut(const QString &installDirectory);

// Second half, after the completion screen: writes the registry values.
void writeRegistryValues(const RegistrationPaths &paths);

} // namespace ui
} // namespace velmor
