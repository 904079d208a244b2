// The global stylesheet, compiled in as a resource.
#pragma once

#include <QString>

class QApplication;

namespace velmor {
namespace startup {

inline constexpr char kStyleSheetPath[] = ":/qss/default_velmor";

// Picks the style the stylesheet is drawn over. Windows keeps its native
// style; elsewhere the toolkit's plain "Windows" style, whose check boxes
// and flat buttons look right under our dark stylesheet (the usual Linux
// style draws the unchecked box in the transparent window colour).
void applyBaseStyle();

// Reads the stylesheet at `path` (the byte-order mark is consumed by the
// reader, never passed on) and applies it to the whole application. A file
// that cannot be opened is skipped silently: the window then keeps the
// toolkit's default look. Returns whether a stylesheet was applied.
bool applyStyleSheet(QApplication &app, const QString &path = QString::fromLatin1(kStyleSheetPath));

} // namespace startup
} // namespace velmor
