// The window's buttons and agreement box are painted the way the toolkit
// paints them, by the same style calls, with two changes:
// - pictures are scaled smoothly: the stylesheet draws the close button's
//   and the check box's pictures with a painter that picks the nearest
//   pixel, which leaves the "@2x" pictures jagged at 125 % or 150 %;
// - the style's own focus frame (a dark dotted rectangle, nearly invisible
//   on the dark window) is left out: the focus ring stands in for it.
#pragma once

class QCheckBox;
class QPushButton;

namespace velmor {
namespace ui {

void paintAsWindowControl(QPushButton *button);
void paintAsWindowControl(QCheckBox *box);

} // namespace ui
} // namespace velmor
