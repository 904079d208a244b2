/*
 * Keeps one settings object for the whole process, filled from build constants on first use;
 * readers get a reference to it, so a test's replacement also shows through references taken
 * earlier.
 */
#include "workersettings.h"

#include <velmor_build_config.h>

namespace velmor {
namespace worker {

namespace {

WorkerSettings &current()
{
    // Fields not assigned here keep their defaults, such as 0 for extractionThreads.
    static WorkerSettings settings = [] {
        WorkerSettings s;
        s.updateHost = QString::fromUtf8(build::kUpdateHost);
        s.eventHost = QString::fromUtf8(build::kEventHost);
        s.caBundlePem = QByteArray(build::kCaBundlePem);
        s.transferTimeoutMs = build::kNetworkTimeoutMs;
        s.packagePublicKey = QByteArray(build::kPackagePublicKey).trimmed();
        return s;
    }();
    return settings;
}

} // namespace

const WorkerSettings &workerSettings()
{
    return current();
}

void setWorkerSettingsForTesting(const WorkerSettings &settings)
{
    current() = settings;
}

} // namespace worker
} // namespace velmor
