// Where the worker's requests go and what it trusts. The values come from
// the build settings (velmor_build_config.h); the installer reads no
// configuration at run time.
#pragma once

#include "retrypolicy.h"

#include <QByteArray>
#include <QString>

namespace velmor {
namespace worker {

struct WorkerSettings
{
    QString updateHost;          // host or host:port of the update information
    QString eventHost;           // host or host:port of the event service
    QByteArray caBundlePem;      // the only trusted CAs; empty: the system's store
    int transferTimeoutMs = 0;   // a request that receives nothing this long fails
    QString packageDirectory;    // empty: the folder of the installer's executable
    QByteArray packagePublicKey; // base64 Ed25519 key; empty: signatures optional
    RetrySettings retry;         // attempts and waits of the update information and the download
    int extractionThreads = 0;   // threads that unpack the package; 0: one per processor
};

const WorkerSettings &workerSettings();

// Test seam, not a product option: the test suites point the worker at
// their local server and test CA. Call before the worker starts.
void setWorkerSettingsForTesting(const WorkerSettings &settings);

} // namespace worker
} // namespace velmor
