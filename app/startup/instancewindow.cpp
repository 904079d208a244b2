#include "instancewindow.h"

#include <QSharedMemory>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace velmor {
namespace startup {

namespace {

// What the segment holds: the running window's id, and a count of the
// starts that asked it to come forward.
struct Published
{
    quint64 window = 0;
    quint32 requests = 0;
};

constexpr int kWatchMs = 200;

void bringForward(QWidget *window)
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

void publishInstanceWindow(QWidget *window, QObject *owner)
{
    auto *segment = new QSharedMemory(QString::fromLatin1(kInstanceWindowKey), owner);
    // Only the owner of the instance marker gets here: a segment left by a
    // killed installer (POSIX keeps it) is this one's to take over.
    if (!segment->create(int(sizeof(Published))) && !segment->attach())
        return;
    Published published;
    published.window = quint64(window->winId());
    segment->lock();
    std::memcpy(segment->data(), &published, sizeof published);
    segment->unlock();

    // The window raises itself, through its own connection to the display
    // server, when a later start asks.
    auto *watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, window, [segment, window, seen = quint32(0)]() mutable {
        Published now;
        segment->lock();
        std::memcpy(&now, segment->constData(), sizeof now);
        segment->unlock();
        if (now.requests != seen) {
            seen = now.requests;
            bringForward(window);
        }
    });
    watch->start(kWatchMs);
}

bool runningInstanceWindowPublished()
{
    QSharedMemory segment(QString::fromLatin1(kInstanceWindowKey));
    if (!segment.attach(QSharedMemory::ReadOnly) || segment.size() < int(sizeof(Published)))
        return false;
    Published published;
    segment.lock();
    std::memcpy(&published, segment.constData(), sizeof published);
    segment.unlock();
    return published.window != 0;
}

bool bringRunningInstanceForward()
{
    QSharedMemory segment(QString::fromLatin1(kInstanceWindowKey));
    if (!segment.attach() || segment.size() < int(sizeof(Published)))
        return false;
    Published published;
    segment.lock();
    std::memcpy(&published, segment.constData(), sizeof published);
    ++published.requests;
    std::memcpy(segment.data(), &published, sizeof published);
    segment.unlock();
    segment.detach();
    if (published.window == 0)
        return false;

    // This start is the one the user just made, so the system lets it
    // hand the foreground on: raise and activate the window from here too.
    if (QWindow *running = QWindow::fromWinId(WId(published.window))) {
        running->raise();
        running->requestActivate();
        delete running; // the window itself is not ours and stays
    }
    return true;
}

} // namespace startup
} // namespace velmor
