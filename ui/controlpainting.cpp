#include "controlpainting.h"

#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace velmor {
namespace ui {

namespace {

// The widgets' own option set-up is protected; a pointer to it, formed in a
// derived class, calls it on the real widget.
struct PushButtonOption : QPushButton
{
    static auto init() { return &PushButtonOption::initStyleOption; }
};
struct CheckBoxOption : QCheckBox
{
    static auto init() { return &CheckBoxOption::initStyleOption; }
};

template<typename Widget, typename Init>
class ControlPaint : public QObject
{
public:
    ControlPaint(Widget *widget, Init init, QStyle::ControlElement element)
        : QObject(widget)
        , m_widget(widget)
        , m_init(init)
        , m_element(element)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget || event->type() != QEvent::Paint)
            return false;
        // The same as the widget's own paint handler, plus the hint and
        // without the focus frame.
        QStylePainter painter(m_widget);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QStyleOptionButton option;
        (m_widget->*m_init)(&option);
        option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(m_element, option);
        return true;
    }

private:
    Widget *m_widget;
    Init m_init;
    QStyle::ControlElement m_element;
};

template<typename Widget, typename Init>
void install(Widget *widget, Init init, QStyle::ControlElement element)
{
    new ControlPaint<Widget, Init>(widget, init, element);
}

} // namespace

void paintAsWindowControl(QPushButton *button)
{
    install(button, PushButtonOption::init(), QStyle::CE_PushButton);
}

void paintAsWindowControl(QCheckBox *box)
{
    install(box, CheckBoxOption::init(), QStyle::CE_CheckBox);
}

} // namespace ui
} // namespace velmor
