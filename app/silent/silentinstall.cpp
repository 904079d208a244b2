#include "silentinstall.h"

#include "installlog.h"
#include "installpaths.h"
#include "kqinstallthread.h"
#include "outcome.h"
#include "platform/shell.h"
#include "registry.h"
#include "startup/singleinstance.h"
#include "storedpath.h"
#include "systemregistration.h"
#include "workerlog.h"
#include "workermessages.h"

#include <QCoreApplication>

#include <cstdio>

namespace velmor {
namespace silent {

namespace {

void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "VelmorSetup: %s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace

int runSilentInstall(int &argc, char **argv, const SetupArguments &arguments)
{
    using namespace velmor::installlog;
    QCoreApplication app(argc, argv);
    logLine(QStringLiteral("unattended installation (/S: the licence and service agreement and the "
                           "privacy guide are accepted)"));

    if (!startup::claimSingleInstance(&app)) {
        logLine(QStringLiteral("result: another installer is running (or the client holds its marker)"));
        printLine(stderr, QStringLiteral("another installer is running; close it first (exit %1)")
                              .arg(kExitAlreadyRunning));
        return kExitAlreadyRunning;
    }

    // As the window chooses it: the folder given, else the one an earlier
    // installation recorded, else the product folder under Program Files.
    QString installPath = arguments.installDirectory;
    if (installPath.isEmpty()) {
        const auto userKey = ui::openRegistryKey(QString::fromLatin1(ui::kUserKey));
        // The user can write the recorded path: taken only when administrators
        // alone can change the folder, as the window takes it.
        installPath = ui::trustedStoredPath(userKey->value(QStringLiteral("path")).toString());
    }
    if (installPath.isEmpty())
        installPath = ui::defaultInstallDirectory(QString::fromStdString(platform::programFilesFolder()));

    KqInstallThread worker(installPath);
    WorkerLog log(&worker, installPath);
    QObject::connect(&worker, &KqInstallThread::netReqFinish, &app, [&](int id, const QString &) {
        if (id != worker::kMsgCompleted)
            return;
        // What the window does on completion, without the screen.
        const ui::RegistrationPaths paths = ui::createDesktopShortcut(installPath);
        ui::writeRegistryValues(paths);
        logLine(QStringLiteral("registered: install path and uninstall entry, shortcut %1")
                    .arg(paths.shortcut.isEmpty() ? QStringLiteral("(none)") : paths.shortcut));
    });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    worker.start();
    app.exec();
    worker.wait();
    // Messages sent right before the end are still queued.
    QCoreApplication::sendPostedEvents();

    const int code = log.finished() ? log.exitCode() : kExitOtherFailure;
    if (!log.finished())
        logLine(QStringLiteral("result: the worker ended without a result"));
    if (code == kExitInstalled)
        printLine(stdout, QStringLiteral("installed into %1").arg(installPath));
    else
        printLine(stderr, QStringLiteral("installation failed (%1, exit %2): %3")
                              .arg(exitCodeName(code))
                              .arg(code)
                              .arg(log.failureText()));
    return code;
}

} // namespace silent
} // namespace velmor
