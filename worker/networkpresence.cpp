/*
 * Walks Qt's interface list and answers true at the first entry that passes both the flag and the
 * address tests; an empty list gives false.
 */
#include "networkpresence.h"

#include <QNetworkInterface>

namespace velmor {
namespace worker {

bool machineHasNetwork()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace worker
} // namespace velmor
