/*
 * Rebuilds a label's rich text as a text document of its own and reads from it the rectangle and
 * character range of each link. linkAreas lays that document out afresh on each call, so the
 * result follows the label's current text, font and width. focusedLink looks up the label's
 * selection start in those ranges, which relies on both documents counting positions alike.
 */
#include "linkareas.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <cmath>

namespace velmor {
namespace ui {

namespace {

// The rectangle covering positions [start, end) of one block's layout.
QRectF spanRect(const QTextBlock &block, int start, int end)
{
    const QTextLayout *layout = block.layout();
    const QPointF origin = layout->position();
    QRectF area;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int from = qMax(start, line.textStart());
        // A span over a line break is cut per line: with [15, 25) and a line holding 10 to 19,
        // this line gives 15 to 20 and the next one 20 to 25.
        const int to = qMin(end, line.textStart() + line.textLength());
        if (from >= to)
            continue;
        const qreal x1 = line.cursorToX(from);
        // In right-to-left text the end can lie left of the start, hence the minimum and the
        // absolute width below.
        const qreal x2 = line.cursorToX(to);
        area |= QRectF(origin.x() + qMin(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
    }
    return area;
}

} // namespace

QVector<LinkArea> linkAreas(const QLabel &label)
{
    // As the label sets up its document: its font, no frame margin, left
    // aligned without wrapping, as wide as its contents.
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setHtml(label.text());
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(0);
    document.rootFrame()->setFrameFormat(frame);
    QTextOption option = document.defaultTextOption();
    option.setAlignment(label.alignment());
    option.setWrapMode(QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setTextWidth(label.contentsRect().width());
    document.documentLayout(); // lays the text out

    const QPoint offset = label.contentsRect().topLeft();
    QVector<LinkArea> areas;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            const QRectF area = spanRect(block, start - block.position(), end - block.position());
            // A link split into several fragments continues the last one.
            if (!areas.isEmpty() && areas.last().end == start && areas.last().href == format.anchorHref()) {
                // Parts must touch and share the address: [4, 6) and [6, 9) become [4, 9), while
                // the same address after a gap starts a new entry.
                areas.last().end = end;
                areas.last().text += fragment.text();
                areas.last().rect |= area.toAlignedRect().translated(offset);
                continue;
            }
            areas.append({format.anchorHref(), fragment.text(), area.toAlignedRect().translated(offset), start, end});
        }
    }
    return areas;
}

int focusedLink(const QLabel &label)
{
    // The label marks its focused link by selecting it; without a selection there is no start to
    // look up.
    if (!label.hasFocus() || !label.hasSelectedText())
        return -1;
    const int start = label.selectionStart();
    const QVector<LinkArea> areas = linkAreas(label);
    for (int i = 0; i < areas.size(); ++i) {
        if (start >= areas[i].start && start < areas[i].end)
            return i;
    }
    return -1;
}

} // namespace ui
} // namespace velmor
