#include "threaddispatcher.h"

#include <QByteArray>
#include <QtGlobal>

namespace velmor {
namespace startup {

void usePlainEventDispatcherInThreads()
{
#ifndef Q_OS_WIN
    // GLib wakes a thread with a system call for every event posted to it
    // and every socket notifier switched on or off. The network thread hands
    // the package to the worker in pieces of about 40 KiB; with GLib on both
    // sides that came to some 900,000 write calls per GiB downloaded and half
    // the speed of curl. Qt's own dispatcher coalesces the wake-ups.
    if (!qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", QByteArrayLiteral("1"));
#endif
}

} // namespace startup
} // namespace velmor
