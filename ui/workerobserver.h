// Lets the application shell follow every install worker the window
// starts (the installation log), without the window knowing of it.
#pragma once

#include <QString>

#include <functional>

class KqInstallThread;

namespace velmor {
namespace ui {

using WorkerObserver = std::function<void(KqInstallThread *worker, const QString &installPath)>;

// One observer per process; an empty one stops observing.
void setWorkerObserver(WorkerObserver observer);
// Called by the window right before it starts a worker.
void notifyWorkerStarting(KqInstallThread *worker, const QString &installPath);

} // namespace ui
} // namespace velmor
