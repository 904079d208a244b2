// Points the install worker at the local HTTPS test server: update and
// event service there, its CA the only one trusted, a short time-out.
#pragma once

#include "httpstestserver.h"
#include "workersettings.h"

inline bool useLocalUpdateService(velmor::testing::HttpsTestServer &server, QString *error)
{
    if (!server.start(error))
        return false;
    velmor::worker::WorkerSettings settings;
    settings.updateHost = server.hostAndPort();
    settings.eventHost = server.hostAndPort();
    settings.caBundlePem = server.caPem();
    settings.transferTimeoutMs = 1500;
    velmor::worker::setWorkerSettingsForTesting(settings);
    return true;
}
