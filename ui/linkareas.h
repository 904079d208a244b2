// Where the links of a rich-text label lie, and which one has the
// keyboard focus. The label lays its text out exactly as a text document
// of its font and width does; that document is built again here, since
// the label does not tell.
#pragma once

#include <QRect>
#include <QString>
#include <QVector>

class QLabel;

namespace velmor {
namespace ui {

struct LinkArea
{
    QString href;
    QString text;  // as shown, e.g. "《隐私保护指引》"
    QRect rect;    // in the label's coordinates
    int start = 0; // position in the label's text document
    int end = 0;
};

// Every link of the label, in reading order.
QVector<LinkArea> linkAreas(const QLabel &label);

// The index of the link that has the keyboard focus, or -1.
int focusedLink(const QLabel &label);

} // namespace ui
} // namespace velmor
