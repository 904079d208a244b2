// velmor-bench-install --ca CA.pem --service HOST:PORT --install-dir DIR
//                      --package-dir DIR --home DIR [--threads N]
//
// A whole installation as users get it: the installer window finds an
// earlier installation recorded at DIR, so it starts the worker at once
// (update information and event from the service at HOST:PORT, the package
// downloaded into --package-dir and unpacked into --install-dir), shows
// every message and ends on its completion screen. The user's folders
// (registry files, desktop) are redirected below --home.
//
// It measures what the window's messages cost the GUI thread: the time
// spent in their delivery, the slowest progress message, the completion
// message, and how late a 10 ms timer on the same thread ever fired before
// completion (the window stays responsive while it keeps up with the
// worker). Exit status 0 when the completion screen appears
// and the worker has removed the package; 1 on an error box. --threads:
// the threads that unpack (default: one per processor, as the installer).
// Run it with QT_QPA_PLATFORM=offscreen on a server.
#ifndef _WIN32
#include "desktopplacement.h"
#endif
#include "installpaths.h"
#include "orvanepcupdate.h"
#include "registry.h"
#include "startup/stylesheet.h"
#include "startup/threaddispatcher.h"
#include "workersettings.h"
#include "writeorder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Times every queued call delivered to the window: the worker's messages.
// The completion message (shortcut, registry, the final picture) is timed
// apart from the progress messages.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    QObject *window = nullptr;
    std::function<bool()> completionShown;
    bool completed = false;
    qint64 handlingNs = 0;
    qint64 slowestNs = 0;
    qint64 completionNs = 0;
    int handled = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != window || event->type() != QEvent::MetaCall)
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        handlingNs += ns;
        ++handled;
        if (!completed && completionShown()) {
            completed = true;
            completionNs = ns;
        } else if (!completed) {
            slowestNs = std::max(slowestNs, ns);
        }
        return result;
    }
};

int usage()
{
    std::fprintf(stderr, "usage: velmor-bench-install --ca CA.pem --service HOST:PORT "
                         "--install-dir DIR --package-dir DIR --home DIR [--threads N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if ((args.size() != 11 && args.size() != 13) || args[1] != QLatin1String("--ca")
        || args[3] != QLatin1String("--service") || args[5] != QLatin1String("--install-dir")
        || args[7] != QLatin1String("--package-dir") || args[9] != QLatin1String("--home"))
        return usage();
    int threads = 0;
    if (args.size() == 13 && (args[11] != QLatin1String("--threads") || (threads = args[12].toInt()) <= 0))
        return usage();
    const QString installDir = QDir(args[6]).absolutePath() + QLatin1Char('/');
    const QString packageDir = QDir(args[8]).absolutePath();
    const QString home = QDir(args[10]).absolutePath();
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home + QStringLiteral("/xdg")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
#ifndef Q_OS_WIN
    // Run as root the menu entry would go to the system's menu.
    velmor::ui::setMenuDataFolderForTesting(home + QStringLiteral("/.local/share"));
#endif

    velmor::startup::usePlainEventDispatcherInThreads(); // as the installer does
    TimingApplication app(argc, argv);
    velmor::startup::applyBaseStyle();
    velmor::startup::applyStyleSheet(app);

    QFile ca(args[2]);
    if (!ca.open(QIODevice::ReadOnly))
        return usage();
    velmor::worker::WorkerSettings settings;
    settings.caBundlePem = ca.readAll();
    settings.updateHost = args[4];
    settings.eventHost = args[4];
    settings.packageDirectory = packageDir;
    settings.transferTimeoutMs = 30000;
    settings.extractionThreads = threads;
    velmor::worker::setWorkerSettingsForTesting(settings);
    // The same run without the flushes that order the writes for a power
    // cut, to see what they cost.
    if (qEnvironmentVariableIsSet("VELMOR_BENCH_NO_FLUSH"))
        velmor::extraction::setFlushModeForTesting(velmor::extraction::FlushMode::None);

    // An earlier installation at the install directory: the window updates
    // it without asking.
    velmor::ui::openRegistryKey(QString::fromLatin1(velmor::ui::kUserKey))
        ->setValue(QStringLiteral("path"), installDir);

    QElapsedTimer clock;
    clock.start();
    OrvanePCUpDate window;
    app.window = &window;
    const auto *installButton = window.findChild<QPushButton *>(QStringLiteral("m_pBtnInstall"));
    app.completionShown = [installButton] {
        return installButton != nullptr && installButton->text() == QStringLiteral("立即打开");
    };
    window.show();

    qint64 lastTick = clock.nsecsElapsed();
    qint64 latestTickNs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (!app.completed)
            latestTickNs = std::max(latestTickNs, now - lastTick - 10 * 1000 * 1000);
        lastTick = now;
    });
    probe.start(10);

    // The end: the completion screen with the worker done (the package file
    // removed), or an error box.
    int status = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "error box: %s\n", qPrintable(box->text()));
            status = 1;
        } else if (app.completed && QDir(packageDir).isEmpty()) {
            status = 0;
        }
        if (status >= 0)
            app.exit(status);
    });
    watch.start(5);
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;

    std::fprintf(stderr,
                 "velmor-bench-install: %s in %.3f s; GUI thread: %.3f s handling %d messages "
                 "(slowest progress %.3f ms, completion %.3f ms), timer at most %.1f ms late\n",
                 status == 0 ? "ok" : "FAILED", seconds, app.handlingNs / 1e9, app.handled,
                 app.slowestNs / 1e6, app.completionNs / 1e6, latestTickNs / 1e6);
    return status == 0 ? 0 : 1;
}
