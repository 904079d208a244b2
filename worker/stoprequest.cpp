/*
 * Reads a cancel from the calling thread's own interruption flag and words the message that
 * reports it.
 */
#include "stoprequest.h"

#include "failurecause.h"

#include <QThread>

namespace velmor {
namespace worker {

bool stopRequested()
{
    QThread *thread = QThread::currentThread();
    // Reading the flag does not clear it.
    return thread != nullptr && thread->isInterruptionRequested();
}

QString cancelledMessage()
{
    return failureMessageWithCause(QStringLiteral("安装已取消"), QStringLiteral("cancelled by the user"),
                                   failureCause(kCauseCancelled));
}

} // namespace worker
} // namespace velmor
