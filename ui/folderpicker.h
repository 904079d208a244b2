// Asks the user for a folder: the toolkit's folder dialog where it is
// built in, else the system's own (on Windows the Explorer folder picker
// from the platform plugin), else a typed path.
#pragma once

#include <QString>

class QWidget;

namespace velmor {
namespace ui {

// The chosen folder, or an empty string when the user cancelled.
QString pickFolder(QWidget *parent, const QString &caption, const QString &startFolder);

} // namespace ui
} // namespace velmor
