// The stylesheet draws the close button's and the agreement box's pictures
// with a painter that picks the nearest pixel, which at 125 % or 150 %
// leaves the "@2x" pictures jagged. These widgets are painted the way the
// toolkit paints them, by the same style calls, but with smooth scaling of
// pictures; text is unaffected.
#pragma once

class QCheckBox;
class QPushButton;

namespace velmor {
namespace ui {

void paintPicturesSmoothly(QPushButton *button);
void paintPicturesSmoothly(QCheckBox *box);

} // namespace ui
} // namespace velmor
