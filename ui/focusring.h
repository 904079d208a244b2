// A ring in the window's accent colour around the control that has the
// keyboard focus. Drawn by a widget of its own on top of the others, so
// that it can surround a control (the lime install button included) from
// outside; it lets every mouse event through. A mouse press anywhere in the
// window hides it until the keyboard moves the focus again, so a click
// leaves no ring.
#pragma once

#include <QWidget>

namespace velmor {
namespace ui {

class FocusRing : public QWidget
{
public:
    // Watches the window and every widget it holds at this moment.
    explicit FocusRing(QWidget *window);

    // Whether the focus came from the keyboard (the ring may show).
    bool keyboardFocus() const { return m_keyboard; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Places the ring around the focused control, or hides it; after the
    // event at hand has been handled.
    void followLater();
    void follow();

    QWidget *m_window;
    bool m_keyboard = false;
    bool m_followPending = false;
    qreal m_radius = 0;
};

} // namespace ui
} // namespace velmor
