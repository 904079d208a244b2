// velmor-bench-download --ca CA.pem --out DIR [--sha256 HEX] URL
//
// Runs the install worker's download step on the worker's own thread, as
// the installer does, and takes its messages on the main thread: the file
// lands in DIR under the name the URL gives. With --sha256 the step checks
// the package against that digest, as when the update information names
// one. Exit status 0 when the step reports success and sent no failure
// message.
#include "kqinstallthread.h"
#include "startup/threaddispatcher.h"
#include "workersettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

class DownloadOnly : public KqInstallThread
{
public:
    DownloadOnly(const QString &url, const QString &sha256)
        : KqInstallThread(QString())
        , m_url(url)
    {
        m_strZipSha256 = sha256;
    }

    bool succeeded = false;
    QString packagePath() const { return m_strZipPath; }

protected:
    void run() override { succeeded = DownloadFile(m_url); }

private:
    QString m_url;
};

int usage()
{
    std::fprintf(stderr, "usage: velmor-bench-download --ca CA.pem --out DIR [--sha256 HEX] URL\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    velmor::startup::usePlainEventDispatcherInThreads(); // as the installer does
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString sha256; // null: the update information names no digest
    if (args.size() == 8 && args[5] == QLatin1String("--sha256")) {
        sha256 = args[6];
        args.erase(args.begin() + 5, args.begin() + 7);
    }
    if (args.size() != 6 || args[1] != QLatin1String("--ca") || args[3] != QLatin1String("--out"))
        return usage();

    QFile ca(args[2]);
    if (!ca.open(QIODevice::ReadOnly))
        return usage();
    velmor::worker::WorkerSettings settings;
    settings.caBundlePem = ca.readAll();
    settings.packageDirectory = args[4];
    settings.transferTimeoutMs = 30000;
    velmor::worker::setWorkerSettingsForTesting(settings);

    DownloadOnly worker(args[5], sha256);
    int messages = 0;
    int failures = 0;
    // The same work per message as the window: read the JSON it carries.
    QObject::connect(&worker, &KqInstallThread::netReqFinish, &app, [&](int, const QString &data) {
        ++messages;
        const QJsonObject message = QJsonDocument::fromJson(data.toUtf8()).object();
        if (message.value(QStringLiteral("code")).toInt() != 0) {
            ++failures;
            std::fprintf(stderr, "failure: %s\n", qPrintable(data));
        }
    });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);

    QElapsedTimer clock;
    clock.start();
    worker.start();
    app.exec();
    worker.wait();
    const double seconds = clock.nsecsElapsed() / 1e9;

    const qint64 bytes = QFileInfo(worker.packagePath()).size();
    std::fprintf(stderr, "velmor-bench-download: %s, %lld bytes in %.3f s (%.0f MB/s), %d messages\n",
                 worker.succeeded && failures == 0 ? "ok" : "FAILED", static_cast<long long>(bytes),
                 seconds, bytes / seconds / 1e6, messages);
    return worker.succeeded && failures == 0 ? 0 : 1;
}
