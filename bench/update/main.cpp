// velmor-bench-update --releases DIR [--runs N] [--rate BYTES_PER_SECOND]
//                     [--full-versions "1.1 1.2 1.3"]
//
// Updates an installation of release 1.0 to releases 1.1, 1.2 and 1.3 (made
// by bench/make-releases.py in DIR), each once with the release manifest
// (the differential update) and once without (the whole package, as before
// manifests), through the install worker's whole run against the local
// HTTPS test server, which paces its answers at --rate (0: no limit).
// Before every run the installation is put back to 1.0 (not timed), and
// after the first run of each kind the installed files are checked against
// the release's manifest. Prints one Markdown row per version and kind: the
// bytes the server sent, the median time, and (differential) the time spent
// hashing the installed files. --full-versions: the versions whose full
// update is timed (the full update does not depend on what changed).
#include "httpstestserver.h"
#include "kqinstallthread.h"
#include "workersettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// -1 stands for no hashing time logged. install resets it before a worker starts and copies it
// into its Run after the worker has ended, so a time from one run never leaks into the next.
qint64 g_hashedMs = -1;

// main installs this for the whole process. The hashing time is taken from the text before the
// type is looked at, so it is caught even from a debug message, which is then not printed.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const QRegularExpression hashed(QStringLiteral("installed files hashed in (\\d+) ms"));
    const QRegularExpressionMatch match = hashed.match(message);
    if (match.hasMatch())
        g_hashedMs = match.captured(1).toLongLong();
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool copyTree(const QString &from, const QString &to)
{
    // -a keeps modes, times and links as they are in the source tree. The target must not exist
    // yet, or cp would put the copy inside it; update therefore removes the old tree first.
    QProcess copy;
    copy.start(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), from, to});
    return copy.waitForFinished(600000) && copy.exitCode() == 0;
}

bool removeTree(const QString &path)
{
    // A missing tree counts as removed, which is the case before the first update.
    return !QFileInfo::exists(path) || QDir(path).removeRecursively();
}

// Starts out as a failure, so update can return an empty Run when the tree cannot be put back.
struct Run
{
    bool ok = false;
    qint64 ms = 0;
    qint64 sent = 0;         // the package's bytes the server sent
    qint64 manifestSent = 0; // the manifest's
    qint64 hashedMs = -1;
};

// start comes first and once: it sets up the server, the worker settings and the 1.0 tree in
// m_base. After that update can be called repeatedly, since it works on a copy and leaves m_base
// alone.
class Bench
{
public:
    bool start(const QString &releases, qint64 rate)
    {
        m_releases = releases;
        QString error;
        if (!m_server.start(&error)) {
            std::fprintf(stderr, "server: %s\n", qPrintable(error));
            return false;
        }
        for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")}) {
            // The rate goes on the package routes alone; manifests and the event answer are sent
            // without it. It also paces the base installation of 1.0 below.
            m_server.setRoute(packagePath(version), {{"file", releases + QStringLiteral("/velmor-client-%1.zip").arg(version)},
                                                     {"rate", double(rate)}});
            m_server.setRoute(manifestPath(version), {{"file", releases + QStringLiteral("/velmor-client-%1.manifest.json").arg(version)}});
        }
        m_server.setRoute(QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke"), {{"body", "{}"}});
        velmor::worker::WorkerSettings settings;
        settings.updateHost = settings.eventHost = m_server.hostAndPort();
        settings.caBundlePem = m_server.caPem();
        settings.transferTimeoutMs = 30000;
        settings.packageDirectory = m_work.filePath(QStringLiteral("packages"));
        QDir().mkpath(settings.packageDirectory);
        velmor::worker::setWorkerSettingsForTesting(settings);
        // Release 1.0 installed once, kept as the state every run starts from.
        m_base = m_work.filePath(QStringLiteral("installed-1.0"));
        QDir().mkpath(m_base);
        return install(m_base, QStringLiteral("1.0"), true).ok;
    }

    Run update(const QString &version, bool differential, bool check)
    {
        const QString target = m_work.filePath(QStringLiteral("installed"));
        if (!removeTree(target) || !copyTree(m_base, target))
            return {};
        Run run = install(target, version, differential);
        if (run.ok && check && !matchesManifest(target, version)) {
            std::fprintf(stderr, "installed tree of %s differs from its manifest\n", qPrintable(version));
            run.ok = false;
        }
        return run;
    }

private:
    static QString packagePath(const QString &v) { return QStringLiteral("/rel/velmor-client-%1.zip").arg(v); }
    static QString manifestPath(const QString &v) { return QStringLiteral("/rel/velmor-client-%1.manifest.json").arg(v); }

    QJsonObject manifestOf(const QString &version) const
    {
        QFile file(m_releases + QStringLiteral("/velmor-client-%1.manifest.json").arg(version));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    bool matchesManifest(const QString &root, const QString &version) const
    {
        for (const QJsonValue &value : manifestOf(version).value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString name = entry.value(QStringLiteral("name")).toString();
            if (name.endsWith(QLatin1Char('/')))
                continue;
            QFile file(root + QLatin1Char('/') + name);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // The comparison is of lowercase hex text, as toHex writes it. A file that is missing
            // or unreadable counts as a difference.
            if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)
                || QString::fromLatin1(hash.result().toHex()) != entry.value(QStringLiteral("sha256")).toString())
                return false;
        }
        return true;
    }

    // Both kinds of update get the same package address and digest; the zipManifest key alone
    // tells them apart.
    Run install(const QString &installPath, const QString &version, bool withManifest)
    {
        const QJsonObject manifest = manifestOf(version);
        QJsonObject info{{"zipUrl", m_server.url(packagePath(version))},
                         {"zipSha256", manifest.value("package").toObject().value("sha256")}};
        if (withManifest)
            info.insert(QStringLiteral("zipManifest"), m_server.url(manifestPath(version)));
        m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                          {{"body", QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact))}});
        // The byte counts below are summed over the server's request list, so requests of earlier
        // runs have to go first.
        m_server.clearRequests();
        g_hashedMs = -1;

        Run run;
        KqInstallThread worker(installPath + QLatin1Char('/'));
        bool completed = false;
        bool failed = false;
        // No receiver object is given, so Qt runs this lambda directly in the thread that emits
        // the signal. completed and failed are therefore read after wait has reported the worker's
        // end.
        QObject::connect(&worker, &KqInstallThread::netReqFinish, [&](int id, const QString &data) {
            const QJsonObject message = QJsonDocument::fromJson(data.toUtf8()).object();
            if (message.value(QStringLiteral("code")).toInt() != 0) {
                failed = true;
                std::fprintf(stderr, "%d %s\n", id, qPrintable(data));
            }
            if (id == 1004)
                completed = true;
        });
        QElapsedTimer clock;
        clock.start();
        worker.start();
        // wait returns true as soon as the thread ends and false after 10 ms otherwise; in
        // between, events queued for this thread are delivered.
        while (!worker.wait(10))
            QCoreApplication::processEvents();
        run.ms = clock.elapsed();
        // The clock has been read already, so handling what is still queued is not timed.
        QCoreApplication::processEvents();
        // Message 1004 must have come, and no message with a non-zero code: one failure spoils the
        // run even if it completes afterwards.
        run.ok = completed && !failed;
        run.hashedMs = g_hashedMs;
        // Sums by file suffix, so a package fetched in several requests is counted whole. Paths
        // with other endings, such as the update information and the event call, are left out.
        for (const QJsonValue &request : m_server.requests()) {
            const QString path = request.toObject().value(QStringLiteral("path")).toString();
            const qint64 sent = qint64(request.toObject().value(QStringLiteral("sent")).toDouble());
            if (path.endsWith(QLatin1String(".zip")))
                run.sent += sent;
            else if (path.endsWith(QLatin1String(".json")))
                run.manifestSent += sent;
        }
        return run;
    }

    velmor::testing::HttpsTestServer m_server;
    QTemporaryDir m_work;
    QString m_releases;
    QString m_base;
};

// Takes its own copy because it sorts. An even count yields the upper of the two middle values: 1,
// 2, 3, 4 gives index 2, so 3.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    QString releases;
    int runs = 3;
    qint64 rate = 0;
    QStringList fullVersions{QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")};
    const QStringList args = app.arguments();
    // Options come in pairs of name and value; the bound keeps args[i + 1] in range. A --runs
    // value that is no number becomes 0 and ends in the usage message below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--releases"))
            releases = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rate"))
            rate = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--full-versions"))
            fullVersions = args[i + 1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    if (releases.isEmpty() || runs < 1) {
        std::fprintf(stderr, "usage: velmor-bench-update --releases DIR [--runs N] [--rate B/s] [--full-versions \"...\"]\n");
        return 2;
    }
    Bench bench;
    if (!bench.start(QDir(releases).absolutePath(), rate)) {
        std::fprintf(stderr, "release 1.0 could not be installed\n");
        return 1;
    }
    for (const QString &version : {QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")}) {
        for (const bool differential : {true, false}) {
            if (!differential && !fullVersions.contains(version))
                continue;
            std::vector<qint64> times, hashed;
            qint64 sent = 0, manifestSent = 0;
            for (int r = 0; r < runs; ++r) {
                const Run run = bench.update(version, differential, r == 0);
                if (!run.ok) {
                    std::fprintf(stderr, "update to %s failed\n", qPrintable(version));
                    return 1;
                }
                times.push_back(run.ms);
                hashed.push_back(run.hashedMs);
                // The byte counts shown are those of the last run, not a sum or a median like the
                // times.
                sent = run.sent;
                manifestSent = run.manifestSent;
            }
            // Times are kept in milliseconds and printed in seconds: a median of 2350 prints as
            // 2.35. A hashing column of -0.001 is the -1 of runs whose log carried no hashing
            // time.
            std::printf("| %s | %s | %lld | %lld | %.2f | %s |\n", qPrintable(version),
                        differential ? "differential" : "full", static_cast<long long>(sent),
                        static_cast<long long>(manifestSent), median(times) / 1000.0,
                        differential ? qPrintable(QString::number(median(hashed) / 1000.0, 'f', 3)) : "");
            // Shows a finished row at once even when stdout goes to a file or pipe, where it would
            // be buffered.
            std::fflush(stdout);
        }
    }
    return 0;
}
