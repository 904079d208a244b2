/*
 * Holds one process-wide callback and runs it directly on the thread that announces a worker.
 */
#include "workerobserver.h"

namespace velmor {
namespace ui {

namespace {
WorkerObserver &observer()
{
    // Built on first use and empty until an observer is set.
    static WorkerObserver instance;
    return instance;
}
} // namespace

void setWorkerObserver(WorkerObserver newObserver)
{
    observer() = std::move(newObserver);
}

void notifyWorkerStarting(KqInstallThread *worker, const QString &installPath)
{
    if (observer())
        observer()(worker, installPath);
}

} // namespace ui
} // namespace velmor
