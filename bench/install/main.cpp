// velmor-bench-install --ca CA.pem --service HOST:PORT --install-dir DIR
//                      --package-dir DIR
//
// Runs the install worker from start to end, as the window starts it:
// update information and event from the service at HOST:PORT, the package
// downloaded into --package-dir and unpacked into --install-dir. The GUI
// thread takes every message the way the window's progress view does
// (parse the JSON, move the bar, set the percent label) and measures what
// that costs: the time spent handling messages, and the most messages ever
// waiting in its queue. Exit status 0 when the run completes (1004) without
// a failure message. Run it with QT_QPA_PLATFORM=offscreen on a server.
#include "kqinstallthread.h"
#include "workersettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_emitted{0};

// Times every queued message call delivered to the progress view.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    QObject *view = nullptr;
    qint64 handlingNs = 0;
    qint64 slowestNs = 0;
    int handled = 0;
    int mostWaiting = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != view || event->type() != QEvent::MetaCall)
            return QApplication::notify(receiver, event);
        mostWaiting = std::max(mostWaiting, g_emitted.load() - handled);
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        handlingNs += ns;
        slowestNs = std::max(slowestNs, ns);
        ++handled;
        return result;
    }
};

// The window's progress phase: a bar from 0 to 100 and a percent label;
// the download fills the first half, the extraction the second.
class ProgressView : public QWidget
{
public:
    ProgressView()
    {
        resize(600, 426);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 100);
        m_bar->setGeometry(40, 330, 520, 8);
        m_label = new QLabel(this);
        m_label->setGeometry(500, 300, 60, 20);
    }

    int completions = 0;
    int failures = 0;
    int counts[5] = {0, 0, 0, 0, 0};

    void onMessage(int id, const QString &data)
    {
        const QJsonObject message = QJsonDocument::fromJson(data.toUtf8()).object();
        if (id >= 1001 && id <= 1004)
            ++counts[id - 1000];
        if (message.value(QStringLiteral("code")).toInt() != 0) {
            ++failures;
            std::fprintf(stderr, "failure %d: %s\n", id, qPrintable(data));
            return;
        }
        if (id == 1002 || id == 1003) {
            const float total = float(message.value(QStringLiteral("total")).toInt());
            const float recv = float(message.value(QStringLiteral("recv")).toInt());
            const int percent = int(recv / total * 100.0f);
            const int value = percent / 2 + (id == 1003 ? 50 : 0);
            m_bar->setValue(value);
            m_label->setText(QStringLiteral("%1%").arg(value));
        } else if (id == 1004) {
            ++completions;
        }
    }

private:
    QProgressBar *m_bar;
    QLabel *m_label;
};

int usage()
{
    std::fprintf(stderr, "usage: velmor-bench-install --ca CA.pem --service HOST:PORT "
                         "--install-dir DIR --package-dir DIR\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    TimingApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9 || args[1] != QLatin1String("--ca") || args[3] != QLatin1String("--service")
        || args[5] != QLatin1String("--install-dir") || args[7] != QLatin1String("--package-dir"))
        return usage();
    QFile ca(args[2]);
    if (!ca.open(QIODevice::ReadOnly))
        return usage();

    velmor::worker::WorkerSettings settings;
    settings.caBundlePem = ca.readAll();
    settings.updateHost = args[4];
    settings.eventHost = args[4];
    settings.packageDirectory = args[8];
    settings.transferTimeoutMs = 30000;
    velmor::worker::setWorkerSettingsForTesting(settings);

    ProgressView view;
    view.show();
    app.view = &view;

    // The install directory as the window hands it over: with a separator
    // at the end.
    KqInstallThread worker(args[6].endsWith(QLatin1Char('/')) ? args[6] : args[6] + QLatin1Char('/'));
    QObject::connect(&worker, &KqInstallThread::netReqFinish, &worker,
                     [](int, const QString &) { ++g_emitted; }, Qt::DirectConnection);
    QObject::connect(&worker, &KqInstallThread::netReqFinish, &view,
                     [&view](int id, const QString &data) { view.onMessage(id, data); });
    QObject::connect(&worker, &QThread::finished, &app, &QApplication::quit, Qt::QueuedConnection);

    QElapsedTimer clock;
    clock.start();
    worker.start();
    app.exec();
    worker.wait();
    app.processEvents(); // messages still queued behind the thread's end
    const double seconds = clock.nsecsElapsed() / 1e9;

    const bool ok = view.completions == 1 && view.failures == 0;
    std::fprintf(stderr,
                 "velmor-bench-install: %s in %.3f s; messages 1001:%d 1002:%d 1003:%d 1004:%d; "
                 "GUI thread: %.3f s handling %d messages (slowest %.3f ms), at most %d waiting\n",
                 ok ? "ok" : "FAILED", seconds, view.counts[1], view.counts[2], view.counts[3],
                 view.counts[4], app.handlingNs / 1e9, app.handled, app.slowestNs / 1e6,
                 app.mostWaiting);
    return ok ? 0 : 1;
}
