// Starting the installed client from the completion page ("立即打开"):
// never elevated, as the user who started the installer. When the
// installer runs elevated and nobody else is known to start it as, the
// client is not started and the user is told so.
#pragma once

#include <QString>

class QWidget;

namespace velmor {
namespace ui {

// The sentence shown when the client is not started for want of a user.
QString clientNotStartedText();

// Starts the client of `installDirectory`; returns whether it was started.
bool startInstalledClient(QWidget *window, const QString &installDirectory);

} // namespace ui
} // namespace velmor
