/*
 * Keeps a drawn ring around the focused control by watching events rather than by being told. The
 * event filter and the application's focusChanged signal both end in followLater, which folds a
 * burst of events into one call of follow. There the ring is placed, left alone or hidden,
 * depending on m_keyboard, which key presses and keyboard focus changes set and mouse presses
 * clear. paintEvent then draws with the radius that follow stored.
 */
#include "focusring.h"

#include "linkareas.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace velmor {
namespace ui {

namespace {

// The ring widget reaches 3 pixels past the control on each side, and the line is drawn within
// those pixels.
const QColor kAccent(0xC6, 0xEC, 0x4B);
constexpr int kGap = 3;        // between the control and the ring
constexpr qreal kWidth = 2.0;  // of the ring's line
constexpr qreal kCorner = 4.0; // the controls' own corner radius

} // namespace

FocusRing::FocusRing(QWidget *window)
    : QWidget(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();

    window->installEventFilter(this);
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // The ring is a child of the window too, so findChildren returns it; watching itself, its
        // own moves and shows would ask for further passes.
        if (widget != this)
            widget->installEventFilter(this);
    }
    connect(qApp, &QApplication::focusChanged, this, [this] { followLater(); });
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    // follow() moves, shows and raises the ring, which can cause paints in turn; just the focused
    // widget's paints count here.
    case QEvent::Paint:
        // The focused control changed inside (the label's focused link).
        if (watched == QApplication::focusWidget())
            followLater();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_keyboard = false;
        followLater();
        break;
    case QEvent::KeyPress:
        m_keyboard = true;
        followLater();
        break;
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Other reasons leave m_keyboard as it was: when the window becomes active again, a ring
        // that was there before comes back, and after a mouse click none appears.
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason)
            m_keyboard = true;
        followLater();
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        followLater();
        break;
    default:
        break;
    }
    // Never consumes an event, so the watched widgets behave as they would without the ring.
    return false;
}

void FocusRing::followLater()
{
    if (m_followPending)
        return;
    // The zero timer runs once control is back in the event loop, when the widget has handled the
    // event and its new geometry and focus can be read. The flag is cleared before follow(), so
    // that events caused by follow() can ask for another pass.
    m_followPending = true;
    QTimer::singleShot(0, this, [this] {
        m_followPending = false;
        follow();
    });
}

void FocusRing::follow()
{
    QWidget *focus = QApplication::focusWidget();
    // geometry() is relative to the parent, and the ring is placed in the window's coordinates, so
    // only direct children of the window can be ringed. Focus in another window fails the same
    // test and hides the ring.
    if (!m_keyboard || !focus || focus == m_window || focus->parentWidget() != m_window
        || !focus->isVisible()) {
        hide();
        return;
    }

    QRect target = focus->geometry();
    qreal radius = kCorner;
    if (auto *label = qobject_cast<QLabel *>(focus)) {
        // Around the link that has the focus, not the whole text.
        const int link = focusedLink(*label);
        if (link < 0) {
            hide();
            return;
        }
        // The link's rectangle is relative to the label; adding the label's position brings it
        // into the window's coordinates.
        target = linkAreas(*label).at(link).rect.translated(label->pos());
        radius = 2.0;
    } else if (focus->objectName() == QLatin1String("m_pBtnInstall")) {
        radius = target.height() / 2.0; // the pill
    }

    // Changes only: a repaint of the ring repaints the control under it,
    // which asks the ring to follow again.
    const QRect ring = target.adjusted(-kGap, -kGap, kGap, kGap).intersected(m_window->rect());
    // A 100 by 40 control at (10, 10) gives a ring at (7, 7) of 106 by 46, cut off at the window's
    // edge. The corner grows by the same gap, from 4 to 7, to stay parallel to the control's.
    const bool moved = ring != geometry() || !qFuzzyCompare(radius + kGap, m_radius) || isHidden();
    m_radius = radius + kGap;
    if (!moved)
        return;
    setGeometry(ring);
    // The last child is drawn on top. Raising a ring that is already there would only cause
    // needless events.
    if (m_window->children().constLast() != this)
        raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kAccent, kWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so half its width would fall outside the widget and be
    // clipped. Moving the path in by 1 keeps the whole line, and taking 1 off the radius keeps the
    // outer edge at m_radius.
    const qreal inset = kWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius - inset,
                            m_radius - inset);
}

} // namespace ui
} // namespace velmor
