// The install path an earlier installation recorded (HKCU "path"): the
// user can write it, so the installer takes it only when the folder and
// every folder above it can be changed by administrators alone
// (platform/foldertrust.h).
// Otherwise the window starts as for a first installation, and the log
// says why.
#pragma once

#include <QString>

namespace velmor {
namespace ui {

// `stored` when it is empty or trusted; otherwise an empty text.
QString trustedStoredPath(const QString &stored);

} // namespace ui
} // namespace velmor
