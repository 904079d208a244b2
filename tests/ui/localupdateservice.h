// Points the install worker at the local HTTPS test server: update and
// event service there, its CA the only one trusted, a short time-out, and
// the package in a folder of the test's own (the one beside the test's
// binary may not be writable: Wine runs the suites as a user of its own).
#pragma once

#include "httpstestserver.h"
#include "workersettings.h"

#include <QTemporaryDir>

inline QString testPackageFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

inline bool useLocalUpdateService(velmor::testing::HttpsTestServer &server, QString *error)
{
    if (!server.start(error))
        return false;
    velmor::worker::WorkerSettings settings;
    settings.updateHost = server.hostAndPort();
    settings.eventHost = server.hostAndPort();
    settings.caBundlePem = server.caPem();
    settings.transferTimeoutMs = 1500;
    settings.packageDirectory = testPackageFolder();
    velmor::worker::setWorkerSettingsForTesting(settings);
    return true;
}
