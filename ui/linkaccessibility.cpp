/*
 * Shows the links inside a QLabel to assistive technology as separate children, and makes Tab move
 * through them one by one. makeLinksAccessible marks a label with a property; the factory
 * recognises the mark and answers queries with a LinksInterface, which creates a LinkInterface for
 * each link on demand. Beside it a LinkKeyboard filters the label's events, corrects the focus
 * steps and reports a focus change through those same child interfaces. Positions, texts and the
 * focused link are not cached but asked anew from linkAreas and focusedLink, so the index is what
 * ties the parts together.
 */
#include "linkaccessibility.h"

#include "linkareas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace velmor {
namespace ui {

namespace {

// Serves twice: its presence tells the factory which labels are ours, and its value is the group's
// name when the label has no accessible name.
const char kNameProperty[] = "velmorLinksName";

QString withoutBrackets(QString text)
{
    // For example, "《用户协议》" is announced as "用户协议".
    return text.remove(QChar(u'《')).remove(QChar(u'》')).trimmed();
}

// One link of the label, known only by its index. It has no QObject of its own, so it lives until
// its id is deleted by LinksInterface.
class LinkInterface : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    LinkInterface(QLabel *label, int index)
        : m_label(label)
        , m_index(index)
    {
    }

    // The QPointer turns null when the label is destroyed, and a new text may hold fewer links.
    // Either makes the interface invalid, and area() may be called only after this test.
    bool isValid() const override { return m_label && m_index < linkAreas(*m_label).size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_label ? m_label->window()->windowHandle() : nullptr;
    }
    QVector<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_label); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name:
            return withoutBrackets(area().text);
        case QAccessible::Description:
            return QStringLiteral("在浏览器中打开");
        case QAccessible::Value:
            return area().href;
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect local = area().rect;
        // Accessibility clients work in screen coordinates, while the link area is relative to the
        // label.
        return QRect(m_label->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        state.linked = true;
        state.focused = m_label && focusedLink(*m_label) == m_index;
        state.invisible = !m_label || !m_label->isVisible();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The toolkit finds the action side of an interface through this call; without it the
        // press action would stay out of reach.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        // Sends the label's own signal, so whatever is connected to it gets the href just as after
        // a click on the link.
        if (action == pressAction() && isValid())
            emit m_label->linkActivated(area().href);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    LinkArea area() const { return linkAreas(*m_label).at(m_index); }

    QPointer<QLabel> m_label;
    int m_index;
};

// The label: a group whose children are its links.
class LinksInterface : public QAccessibleWidget
{
public:
    explicit LinksInterface(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Grouping)
    {
    }
    ~LinksInterface() override
    {
        // The children belong to the accessibility cache and to no QObject, so nothing else would
        // remove them when the label's interface goes.
        for (QAccessible::Id id : m_childIds)
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            // A name set on the label itself wins over the one given to makeLinksAccessible.
            return name.isEmpty() ? widget()->property(kNameProperty).toString() : name;
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return linkAreas(*label()).size(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Creates all children up to the index, so that the place in m_childIds equals the link's
        // index: child(2) on an empty list registers 0, 1 and 2. Later calls return the same
        // object, which lets a client recognise the link. The list is mutable because the toolkit
        // asks through const methods.
        while (int(m_childIds.size()) <= index) {
            auto *link = new LinkInterface(label(), int(m_childIds.size()));
            m_childIds.push_back(QAccessible::registerAccessibleInterface(link));
        }
        return QAccessible::accessibleInterface(m_childIds[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (size_t i = 0; i < m_childIds.size(); ++i) {
            // Compares with the children made so far; a pointer obtained from child() is among
            // them.
            if (QAccessible::accessibleInterface(m_childIds[i]) == child)
                return int(i);
        }
        return -1;
    }
    // Without a focused link the index is negative, and child() answers null.
    QAccessibleInterface *focusChild() const override { return child(focusedLink(*label())); }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *link = child(i);
            // x and y are screen coordinates, like the rectangle from rect().
            if (link->rect().contains(x, y))
                return link;
        }
        return nullptr;
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }

    mutable std::vector<QAccessible::Id> m_childIds;
};

QAccessibleInterface *linksFactory(const QString &className, QObject *object)
{
    auto *label = qobject_cast<QLabel *>(object);
    // The toolkit asks with the class names of an object's inheritance chain, so a class derived
    // from QLabel is also asked for as "QLabel". Null leaves other objects to the toolkit's own
    // interfaces.
    if (className == QLatin1String("QLabel") && label && label->property(kNameProperty).isValid())
        return new LinksInterface(label);
    return nullptr;
}

// The focus steps are protected; pointers to them, formed in derived
// classes, call them on the real widgets: the label's from link to link,
// and a window's from control to control.
struct LabelSteps : QLabel
{
    // The language allows a pointer to a protected member only when it is named through the
    // derived class. The call stays virtual, so an override in the real widget still runs.
    static auto step() { return &LabelSteps::focusNextPrevChild; }
};
struct WindowSteps : QWidget
{
    static auto step() { return &WindowSteps::focusNextPrevChild; }
};

// Tab onto the label lands on its first link (Shift+Tab on its last), not
// on the label as a whole; and screen readers learn when the keyboard focus
// moves from link to link, which the toolkit does not report.
class LinkKeyboard : public QObject
{
public:
    explicit LinkKeyboard(QLabel *label)
        : QObject(label)
        , m_label(label)
    {
        // The filter is also a child of the label and is deleted with it.
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Consumed here, the key does not reach the label, which would otherwise take a step of
        // its own after the focus has already moved.
        if (event->type() == QEvent::KeyPress && leavesLabel(*static_cast<QKeyEvent *>(event)))
            return true;
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                && focusedLink(*m_label) < 0) {
                const bool forward = reason == Qt::TabFocusReason;
                // The filter sees FocusIn before the label does, so the step waits until the label
                // has handled it. By then the focus may have gone elsewhere or a link may already
                // be chosen, hence the second check.
                QTimer::singleShot(0, this, [this, forward] {
                    if (m_label->hasFocus() && focusedLink(*m_label) < 0)
                        (m_label->*LabelSteps::step())(forward);
                    report();
                });
            }
        }
        // Reported after the event, once the label has moved its link focus. FocusOut is included
        // so that leaving the label is noticed as well.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn
            || event->type() == QEvent::FocusOut)
            QTimer::singleShot(0, this, [this] { report(); });
        return false;
    }

private:
    // Tab on the last link and Shift+Tab on the first leave the label.
    // The label itself would do the latter wrong when its text starts with
    // the link: it finds that same link again.
    bool leavesLabel(const QKeyEvent &key)
    {
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        // Shift+Tab arrives either as Key_Backtab or as Key_Tab with the Shift modifier.
        const bool back = key.key() == Qt::Key_Backtab
                          || (key.key() == Qt::Key_Tab && (key.modifiers() & Qt::ShiftModifier));
        const bool forward = key.key() == Qt::Key_Tab && !back;
        const int link = focusedLink(*m_label);
        const int last = linkAreas(*m_label).size() - 1;
        // With two links last is 1: Tab on link 1 or Shift+Tab on link 0 leaves, and the other
        // steps are left to the label. Without links both link and last are -1, so Tab leaves at
        // once.
        if (!((back && link == 0) || (forward && link == last)))
            return false;
        (m_label->window()->*WindowSteps::step())(forward);
        return true;
    }

    void report()
    {
        const int link = focusedLink(*m_label);
        // Several events can lead here for one move; only a change is announced. A loss of the
        // link focus is stored as -1, so coming back to the same link counts as a change again.
        if (link == m_reported)
            return;
        m_reported = link;
        if (link < 0 || !QAccessible::isActive())
            return;
        if (QAccessibleInterface *group = QAccessible::queryAccessibleInterface(m_label)) {
            // The child may be null when the text has changed meanwhile. The event is made from
            // the interface, as a link has no object to name.
            if (QAccessibleInterface *child = group->child(link)) {
                QAccessibleEvent focus(child, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        }
    }

    QLabel *m_label;
    int m_reported = -1;
};

} // namespace

// Call it once for each label, since each call adds another keyboard filter.
void makeLinksAccessible(QLabel *label, const char *name)
{
    // The factory is global to the application; the static makes the first call install it and
    // later calls skip it.
    static const bool installed = [] {
        QAccessible::installFactory(linksFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Must come before the query below: the factory tests this property, and without it the query
    // would create and keep the plain interface.
    label->setProperty(kNameProperty, QString::fromUtf8(name));
    // The toolkit made and keeps an interface for the label as soon as the
    // label announced its text; drop it so that the next query gets ours.
    if (QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(label)) {
        // If no interface existed, the query has just made ours, and it is kept.
        if (!dynamic_cast<LinksInterface *>(plain))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(plain));
    }
    new LinkKeyboard(label);
}

} // namespace ui
} // namespace velmor
