// VelmorSetup: one borderless installer window; only one copy runs at once.
// With /S (--silent) it installs without a window (app/silent/).
#include "crashdump.h"
#include "installlog.h"
#include "orvanepcupdate.h"
#include "outcome.h"
#include "platform/arguments.h"
#include "platform/setupsession.h"
#include "setuparguments.h"
#include "silentinstall.h"
#include "windowdialog.h"
#include "startup/highdpi.h"
#include "startup/instancewindow.h"
#include "startup/singleinstance.h"
#include "startup/stylesheet.h"
#include "startup/threaddispatcher.h"
#include "startup/translations.h"
#include "velmor_version.h"
#include "workerlog.h"
#include "workerobserver.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

#include <cstdio>

namespace {

// The program's own arguments (without its name), every character intact.
QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (const std::u16string &argument : velmor::platform::commandLineArguments(argc, argv))
        arguments << QString::fromStdU16String(argument);
    // removeFirst needs a non-empty list, and the system may deliver no arguments at all.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    return arguments;
}

} // namespace

// Bad arguments, an unattended run and a second start each return before the window is built. Both
// modes claim the instance marker themselves, after creating their own application object, because
// the marker needs it as owner.
int main(int argc, char *argv[])
{
    // First of all, so that faults during start-up leave a dump too.
    velmor::InstallCrashDumpFilter();

    using namespace velmor::installlog;
    // Parsed before an application object exists, since /S decides which kind is created.
    const QStringList argumentList = programArguments(argc, argv);
    const velmor::silent::SetupArguments arguments = velmor::silent::parseSetupArguments(
        argumentList, QString::fromStdString(velmor::platform::rawCommandLine()));
    // Returns before the log is opened, so a mistyped command leaves no log entry and reports on
    // stderr.
    if (!arguments.error.isEmpty()) {
        velmor::platform::useParentConsole();
        std::fprintf(stderr, "VelmorSetup: %s\n%s\n", arguments.error.toLocal8Bit().constData(),
                     velmor::silent::usageText().toLocal8Bit().constData());
        return kExitUsage;
    }

    // Declared before the application and the window, so it outlives both and can take the lines
    // written after the event loop.
    InstallLog log;
    // A log that cannot be opened does not stop the installation; the unattended run prints the
    // reason and carries on.
    const bool logged = arguments.logFile.isEmpty() ? log.openDefault() : log.openFile(arguments.logFile);
    log.write(QStringLiteral("==== VelmorSetup %1 started (%2, %3), arguments: %4")
                  .arg(QStringLiteral(VELMOR_VERSION_TEXT), QSysInfo::prettyProductName(),
                       arguments.silent ? QStringLiteral("unattended") : QStringLiteral("window"),
                       argumentList.join(QLatin1Char(' '))));

    if (arguments.silent) {
        velmor::platform::useParentConsole();
        if (!logged)
            std::fprintf(stderr, "VelmorSetup: no installation log: %s\n", log.why().toLocal8Bit().constData());
        // Must return before QApplication is built below: runSilentInstall creates its own core
        // application, and Qt allows one at a time.
        return velmor::silent::runSilentInstall(argc, argv, arguments);
    }

    velmor::startup::usePlainEventDispatcherInThreads();
    velmor::startup::enableHighDpiScaling();

    QApplication app(argc, argv);
    velmor::startup::installToolkitTranslation(app);

    // The marker is a child of app, so it is held until main returns and app is destroyed.
    if (!velmor::startup::claimSingleInstance(&app)) {
        log.write(QStringLiteral("result: another installer is running (or the client holds its marker)"));
        // Another installer's window, or else the client holding the marker.
        const bool installerRunning = velmor::startup::runningInstanceWindowPublished();
        velmor::ui::WindowMessageBox box(nullptr, velmor::ui::DialogIcon::Information,
                                         QStringLiteral("Velmor云电脑"),
                                         installerRunning ? QStringLiteral("Velmor云电脑安装程序已在运行")
                                                          : QStringLiteral("请先关闭客户端再试一次！"),
                                         installerRunning ? QStringLiteral("请在已打开的安装窗口中继续。")
                                                          : QString());
        box.addChoice(QMessageBox::Ok, QStringLiteral("确定"));
        box.exec();
        // Then to the installer that runs.
        velmor::startup::bringRunningInstanceForward();
        qDebug() << QStringLiteral("重复运行退出");
        // The window mode ends with -1 here, while an unattended run returns kExitAlreadyRunning
        // for the same case.
        return -1;
    }

    // The log follows the worker the window starts.
    QPointer<WorkerLog> workerLog;
    // Set before the window exists, so that no worker it starts is missed. The lambda refers to
    // locals of main and must not outlive them.
    velmor::ui::setWorkerObserver([&](KqInstallThread *worker, const QString &installPath) {
        // Owned by app, not by the worker or window, so its outcome can still be read after the
        // event loop ends.
        workerLog = new WorkerLog(worker, installPath, &app);
    });

    velmor::startup::applyBaseStyle();
    velmor::startup::applyStyleSheet(app);

    OrvanePCUpDate window;
    window.show();
    // The segment belongs to app and the timer reading it to the window. The window is declared
    // later and destroyed first, so the timer stops before its segment goes.
    velmor::startup::publishInstanceWindow(&window, &app);
    const int result = app.exec();
    // A finished WorkerLog has already written its result line; these two cases cover the runs
    // that would end without one.
    if (!workerLog)
        log.write(QStringLiteral("result: the window was closed before installing"));
    else if (!workerLog->finished())
        log.write(QStringLiteral("result: the window was closed while installing"));
    // Drops the lambda while the locals it refers to still exist.
    velmor::ui::setWorkerObserver({});
    return result;
}
