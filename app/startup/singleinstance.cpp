#include "singleinstance.h"

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

namespace velmor {
namespace startup {

bool claimSingleInstance(QObject *owner)
{
    QSystemSemaphore lock(QString::fromLatin1(kInstanceLockKey), 1, QSystemSemaphore::Open);
    lock.acquire();

    auto *marker = new QSharedMemory(QString::fromLatin1(kInstanceMarkerKey), owner);
    bool claimed = marker->create(1, QSharedMemory::ReadWrite);

#ifndef Q_OS_WIN
    // Unlike Windows, System V segments outlive a killed process, so one
    // crash would refuse every later start. A segment that no process is
    // attached to any more is stale: attaching and detaching as its last
    // user destroys it. A segment still held by a living process survives
    // the detach, and the second create below fails as it should.
    if (!claimed && marker->error() == QSharedMemory::AlreadyExists) {
        if (marker->attach(QSharedMemory::ReadOnly))
            marker->detach();
        claimed = marker->create(1, QSharedMemory::ReadWrite);
    }
#endif

    lock.release(1);
    return claimed;
}

} // namespace startup
} // namespace velmor
