#include "windowdialog.h"

#include "controlpainting.h"
#include "focusring.h"
#include "pictures.h"

#include <QEvent>
#include <QLabel>
#include <QtMath>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace velmor {
namespace ui {

namespace {

constexpr int kIconSize = 36; // logical pixels
constexpr int kFirstLineMinWidth = 300; // logical pixels

// The window's palette: #111113 behind, lime #C6EC4B for what to press.
const char kBoxStyle[] = R"(
QMessageBox { background-color: #1B1B1E; border: 1px solid #3A3A40; }
QMessageBox QLabel { color: #FFFFFF; background: transparent; }
QLabel#qt_msgbox_label { font-size: 14px; font-weight: bold; }
QLabel#qt_msgbox_informativelabel { color: #B4B4B8; font-size: 12px; }
QMessageBox QPushButton {
    min-width: 88px; min-height: 30px; padding: 0px 14px;
    border-radius: 15px; border: none;
    background-color: #2E2E33; color: #FFFFFF; font-size: 13px;
}
QMessageBox QPushButton:hover { background-color: #3B3B41; }
QMessageBox QPushButton:default { background-color: #C6EC4B; color: #0D0D0D; font-weight: bold; }
)";

const QColor kFailure(0xE5, 0x48, 0x4D);
const QColor kAccent(0xC6, 0xEC, 0x4B);
const QColor kDark(0x0D, 0x0D, 0x0D);

} // namespace

WindowMessageBox::WindowMessageBox(QWidget *window, DialogIcon icon, const QString &title,
                                   const QString &firstLine, const QString &secondLine)
    : QMessageBox(window)
    , m_icon(icon)
{
    setWindowTitle(title);
    setText(firstLine);
    if (!secondLine.isEmpty())
        setInformativeText(secondLine);
    setTextFormat(Qt::PlainText);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(QString::fromLatin1(kBoxStyle));
    setAccessibleName(title);
    setAccessibleDescription(secondLine.isEmpty() ? firstLine : firstLine + QLatin1Char('\n') + secondLine);
    drawIcon();
    onPixelRatioChange(this, [this] { drawIcon(); });
}

QPushButton *WindowMessageBox::addChoice(StandardButton standard, const QString &text)
{
    QPushButton *button = addButton(standard);
    button->setText(text);
    paintAsWindowControl(button);
    return button;
}

void WindowMessageBox::showEvent(QShowEvent *event)
{
    // The buttons exist now: the ring watches them.
    if (!m_ringMade) {
        m_ringMade = true;
        new FocusRing(this);
    }
    drawIcon();
    // Every box is at least so wide. The toolkit wraps a first line only
    // when its length exceeds the box's limit, and measures it through the
    // label's minimum width: a fixed minimum would hide a long line from
    // it, which then ran past the box's edge unwrapped.
    if (auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->ensurePolished();
        label->setMinimumWidth(label->sizeHint().width() < kFirstLineMinWidth ? kFirstLineMinWidth : 0);
    }
    QMessageBox::showEvent(event);
    centreOnWindow();
}

void WindowMessageBox::centreOnWindow()
{
    // The toolkit's placement adds a guess at a system frame, which this
    // box does not have: it would sit off the window's middle.
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    QRect box(QPoint(), size());
    box.moveCenter(window->frameGeometry().center());
    // Always whole on the screen, like the toolkit's placement.
    if (const QScreen *screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        box.moveLeft(qBound(room.left(), box.left(), qMax(room.left(), room.right() + 1 - box.width())));
        box.moveTop(qBound(room.top(), box.top(), qMax(room.top(), room.bottom() + 1 - box.height())));
    }
    move(box.topLeft());
}

void WindowMessageBox::drawIcon()
{
    // At the pixel ratio of the screen the window is on, drawn as shapes:
    // no picture is scaled.
    const QWidget *reference = isVisible() || !parentWidget() ? this : parentWidget();
    const qreal ratio = qMax<qreal>(1.0, reference->devicePixelRatioF());
    QPixmap picture(qCeil(kIconSize * ratio), qCeil(kIconSize * ratio));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);

    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(1, 1, kIconSize - 2, kIconSize - 2);
    const QPointF centre = circle.center();
    switch (m_icon) {
    case DialogIcon::Failure: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kFailure);
        painter.drawEllipse(circle);
        QPen cross(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(cross);
        const qreal arm = kIconSize * 0.17;
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        break;
    }
    case DialogIcon::Question:
    case DialogIcon::Information: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setPixelSize(kIconSize * 5 / 8);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(kDark);
        painter.drawText(circle, Qt::AlignCenter,
                         m_icon == DialogIcon::Question ? QStringLiteral("?") : QStringLiteral("i"));
        break;
    }
    }
    painter.end();
    setIconPixmap(picture);
}

} // namespace ui
} // namespace velmor
