// Pictures of the resource bundle at the pixel ratio of the screen that
// shows them. Every picture also exists at twice its size under the
// toolkit's "@2x" name (":/img/img1@2x" beside ":/img/img1").
#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

namespace velmor {
namespace ui {

// The "@2x" name of a picture: before the extension, if there is one.
QString doubleSizeName(const QString &path);

// At ratio 1 the picture itself; above 1 the "@2x" picture, scaled
// smoothly to the ratio when it is not 2, so that it is drawn pixel for
// pixel (the painter would otherwise pick the nearest pixel). Its logical
// size is always the picture's own.
QPixmap loadPicture(const QString &path, qreal ratio);

// The part of a picture that a label of `size` (logical pixels) shows with
// its default alignment: the left columns, the middle rows. The label
// itself would take the middle rows from the wrong place at ratios other
// than 1, so it is given only what it shows.
QPixmap visiblePart(const QPixmap &picture, const QSize &size);

// Calls `reload` whenever the window moves to a screen with another pixel
// ratio, so that pictures can be loaded again at the new ratio.
void onPixelRatioChange(QWidget *window, std::function<void()> reload);

} // namespace ui
} // namespace velmor
