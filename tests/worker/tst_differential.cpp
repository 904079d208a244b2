// Updates that fetch only what changed: whole runs of the worker against
// the test server and nginx, with releases made by the publishing tool
// (tools/publish/velmor-publish) with a publisher key of the test's own. Each case checks
// the installed tree byte for byte, the release record, the messages the
// window hears, and how many bytes the server sent.
#include "workertestsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

using velmor::testing::HttpsTestServer;

namespace {

const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
// Relative to the installation root. installPath() ends with a slash, so the two are joined by
// plain concatenation.
const QString kRecord = QStringLiteral("velmor-release.version");
const QString kCheckFailed = QStringLiteral("安装包校验失败，请重新运行安装程序！");

// Gives the trimmed standard output of a program that ends with exit code 0 within 60 seconds. On
// a timeout or another exit code it logs what the program wrote to standard error and returns a
// null array, which callers use to tell failure.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return QByteArray();
    }
    return process.readAllStandardOutput().trimmed();
}

// Creates the parent folders as needed and replaces an existing file. False means that the file
// could not be opened or that fewer bytes were taken than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file below root by its relative path, with its bytes; the
// installer's own files (the release record, the installation id) left
// out.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    // The map keeps its keys sorted, so two trees compare equal whatever order the file system
    // lists them in. Hidden files are included, so a leftover with a dot name makes a comparison
    // fail; empty folders leave no trace here.
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        // The match is on the whole relative path. A file called info.txt in another folder would
        // still be part of the compared tree.
        if (name != QLatin1String("velmor-release.version") && name != QLatin1String("data/info.txt"))
            tree.insert(name, fileContents(path));
    }
    return tree;
}

// Pairs what went into the publishing tool (files) with what came out of it (info, packageSize),
// so that a case can compare an installation with the source bytes and not with the tool's own
// account of them.
struct Release
{
    QString version;
    QMap<QString, QByteArray> files;
    QJsonObject info; // the update information's members
    // Size of the zip on disk. A whole-package download has to bring exactly this many bytes.
    qint64 packageSize = 0;
};

} // namespace

// Runs the real worker thread against releases that are published once and shared by all cases,
// while the package and installation folders are new for each case. A typical case installs 1.0,
// changes the routes or the update information, clears the server's request log, installs 1.1 and
// then compares tree, record, messages and traffic. The nginx cases use nginx's access log for the
// traffic instead and leave the update information on the test server.
class DifferentialTest : public QObject
{
    Q_OBJECT

private slots:
    // The order matters: makeRelease() puts the server's address into the update information and
    // signs with the key, so the server must be running and the key pair made before the first
    // release.
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
        QVERIFY(m_work.isValid());
        const QString key = m_work.filePath(QStringLiteral("publisher.pem"));
        m_publicKey = run(QStringLiteral("/bin/bash"), {QStringLiteral(VELMOR_PACKAGE_SIGN_TOOL), QStringLiteral("keygen"), key});
        // The tool prints the public key in base64. A failed run() gives an empty array, which
        // decodes to 0 bytes and stops the test here, before any release is published.
        QCOMPARE(QByteArray::fromBase64(m_publicKey).size(), 32);

        // Release 1.0: a client, big data files, small ones in folders.
        QMap<QString, QByteArray> files;
        files.insert(QStringLiteral("OrvaneClient.exe"), randomBytes(300000, 1));
        for (int i = 0; i < 6; ++i)
            files.insert(QStringLiteral("data/pack%1.bin").arg(i), randomBytes(200000 + 1000 * i, 10 + i));
        // The text is 11 bytes long, so these files run from 11 bytes (file0) to 220 bytes
        // (file19), beside packs of 200,000 bytes and more.
        for (int i = 0; i < 20; ++i)
            files.insert(QStringLiteral("data/small/file%1.txt").arg(i), QByteArray("small file ").repeated(i + 1));
        m_v1 = makeRelease(QStringLiteral("1.0"), files);
        // 1.1 changes the client and one data file, adds one.
        files[QStringLiteral("OrvaneClient.exe")] = randomBytes(310000, 2);
        // pack3 was 200,000 + 3 * 1,000 = 203,000 bytes in 1.0 and keeps that length. Only its
        // content differs, so an update that compared sizes alone would miss it. The client does
        // change its length, from 300,000 to 310,000 bytes.
        files[QStringLiteral("data/pack3.bin")] = randomBytes(203000, 99);
        files.insert(QStringLiteral("data/new.txt"), QByteArray("added in 1.1"));
        m_v2 = makeRelease(QStringLiteral("1.1"), files);
        // 1.2 is another release whose manifest may be served by mistake.
        files[QStringLiteral("data/pack0.bin")] = randomBytes(200000, 77);
        // The map is carried on from 1.1, so 1.2 differs from it only in pack0, which again keeps
        // its length.
        m_v3 = makeRelease(QStringLiteral("1.2"), files);
    }

    // Qt Test calls this before each case and before each data row, so a row never sees what the
    // row before it installed or downloaded.
    void init()
    {
        m_packageDir.reset(new QTemporaryDir);
        m_installDir.reset(new QTemporaryDir);
        QVERIFY(m_packageDir->isValid() && m_installDir->isValid());
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_packageDir->path());
        settings.packagePublicKey = m_publicKey;
        // After startNginx() has run, its bundle holds the certificates of both servers. Only the
        // bundle is taken over: the other kept settings name the package folder of an earlier row,
        // and startNginx() returns at once when nginx is already running.
        if (!m_nginxSettings.caBundlePem.isEmpty())
            settings.caBundlePem = m_nginxSettings.caBundlePem;
        velmor::worker::setWorkerSettingsForTesting(settings);
        // Cases replace these routes with stalls, errors or other range behaviour. Setting them
        // again gives the next case plain files.
        for (const Release *release : {&m_v1, &m_v2, &m_v3}) {
            QVERIFY(m_server.setRoute(packagePath(*release), {{"file", packageFile(*release)}}));
            QVERIFY(m_server.setRoute(manifestPath(*release), {{"file", manifestFile(*release)}}));
        }
    }

    // No installation yet: the whole package, checked, and the release
    // recorded.
    void firstInstallationDownloadsTheWholePackage()
    {
        install(m_v1);
        QCOMPARE(treeOf(installPath()), m_v1.files);
        QCOMPARE(fileContents(installPath() + kRecord), QByteArray("1.0\n"));
        const QJsonArray requests = m_server.requests(packagePath(m_v1));
        // One request without a Range header: with nothing installed there is no content to reuse,
        // so the ranged path must not be tried first.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requestHeader(requests[0].toObject(), QStringLiteral("Range")), QString());
    }

    // The update fetches the changed entries only, however the server
    // answers ranges; the result is the new release byte for byte.
    void updateFetchesOnlyChangedEntries_data()
    {
        QTest::addColumn<QString>("multipart");
        QTest::addColumn<bool>("manyRequests");
        QTest::newRow("multipart, CRLF") << "crlf" << false;
        QTest::newRow("multipart, bare LF") << "lf" << false;
        QTest::newRow("single ranges only") << "none" << true;
    }
    void updateFetchesOnlyChangedEntries()
    {
        QFETCH(QString, multipart);
        QFETCH(bool, manyRequests);
        // The installed 1.0 supplies the unchanged entries. Without it the next run would be a
        // first installation and fetch everything.
        install(m_v1);
        QVERIFY(m_server.setRoute(packagePath(m_v2), {{"file", packageFile(m_v2)}, {"multipart", multipart}}));
        // From here the log holds only what the update itself asks for.
        QVERIFY(m_server.clearRequests());
        const QList<WorkerMessage> messages = install(m_v2);
        QCOMPARE(treeOf(installPath()), m_v2.files);
        QCOMPARE(fileContents(installPath() + kRecord), QByteArray("1.1\n"));

        const QJsonArray requests = m_server.requests(packagePath(m_v2));
        // What the ranges brought; a list refused with the whole file is
        // cut off by the installer and not counted here.
        qint64 sent = 0;
        for (const QJsonValue &request : requests) {
            // A request without Range would be the fallback to the whole package. It would also
            // end in the right tree, so only this check tells the two paths apart.
            QVERIFY(!requestHeader(request.toObject(), QStringLiteral("Range")).isEmpty());
            if (request.toObject().value("status").toInt() == 206)
                sent += qint64(request.toObject().value("sent").toDouble());
        }
        // The changed entries are the client, pack3 and the new file: a
        // little over 513,000 bytes of random data, stored as it is.
        const qint64 changed = changedBytes(m_v1, m_v2);
        // The lower bound shows that the changed entries really came over the network. The upper
        // one leaves 2 percent and 4,096 bytes for what surrounds the ranges: for 513,012 bytes of
        // changed content that is 10,260 + 4,096 = 14,356 bytes.
        QVERIFY2(sent >= changed && sent <= changed + changed / 50 + 4096,
                 qPrintable(QStringLiteral("%1 sent for %2 changed").arg(sent).arg(changed)));
        // The client and the six packs alone make about 1,525,000 bytes, so half the package is
        // some 760,000, well above the limit just checked.
        QVERIFY(sent < m_v2.packageSize / 2);
        if (manyRequests)
            QVERIFY(requests.size() >= 4); // the directory, the list refused, then each range
        else
            QVERIFY(requests.size() <= 3);
        // One 1003 per entry of the package, one completion.
        QCOMPARE(countOf(messages, 1003), entryCount(m_v2));
        QCOMPARE(countOf(messages, 1004), 1);
        for (const WorkerMessage &m : messages)
            QCOMPARE(m.code(), 0);
        // The downloaded package must be gone once the installation has finished.
        QVERIFY(QDir(m_packageDir->path()).entryList(QDir::Files).isEmpty());
    }

    // Anything that stops the differential path falls back to the whole
    // package, which installs the release all the same.
    void fallsBackToTheWholePackage_data()
    {
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<bool>("otherManifest");
        const QString v2 = packageFile(m_v2);
        // The server answers a Range request with the complete file, so the worker can't pick out
        // single entries.
        QTest::newRow("ranges ignored") << QJsonObject{{"file", v2}, {"ignore_range", true}} << false;
        // The file changes after the first answer: If-Range brings it whole.
        QTest::newRow("file changed (If-Range)")
            << QJsonObject{{"file", v2}, {"sequence", QJsonArray{QJsonObject{}, QJsonObject{{"file", packageFile(m_v3)}}}}}
            << false;
        // The empty object leaves the first answer normal, so the differential path begins. The
        // five errors then use up its retries, and later requests get the route's own file, which
        // the final whole download needs.
        QTest::newRow("server error after the retries")
            << QJsonObject{{"file", v2}, {"sequence", QJsonArray{QJsonObject{}, QJsonObject{{"status", 503}},
                                                                 QJsonObject{{"status", 503}}, QJsonObject{{"status", 503}},
                                                                 QJsonObject{{"status", 503}}, QJsonObject{{"status", 503}}}}}
            << false;
        QTest::newRow("manifest of another release") << QJsonObject{{"file", v2}} << true;
    }
    void fallsBackToTheWholePackage()
    {
        QFETCH(QJsonObject, route);
        QFETCH(bool, otherManifest);
        install(m_v1);
        QVERIFY(m_server.setRoute(packagePath(m_v2), route));
        QVERIFY(m_server.clearRequests());
        QJsonObject info = m_v2.info;
        // The manifest and its signature are exchanged together, so the signature fits and only
        // the release is wrong. That leads to the fallback, while a signature that does not fit is
        // a failure, as badSignatureIsAnIntegrityFailure() checks.
        if (otherManifest) {
            info["zipManifest"] = m_v3.info["zipManifest"];
            info["zipManifestSignature"] = m_v3.info["zipManifestSignature"];
        }
        const QList<WorkerMessage> messages = install(m_v2, info);
        QCOMPARE(treeOf(installPath()), m_v2.files);
        QCOMPARE(countOf(messages, 1004), 1);
        const QJsonArray requests = m_server.requests(packagePath(m_v2));
        // Earlier requests differ from row to row, as some rows get through one or more ranged
        // requests first. Only the last one is the same for all rows.
        const QJsonObject last = requests.last().toObject();
        QCOMPARE(requestHeader(last, QStringLiteral("Range")), QString()); // the whole package, last
        QCOMPARE(qint64(last.value("sent").toDouble()), m_v2.packageSize);
        // A release known from its manifest is recorded; one whose manifest
        // belongs to another is not, and the earlier record stays.
        QCOMPARE(fileContents(installPath() + kRecord), QByteArray(otherManifest ? "1.0\n" : "1.1\n"));
    }

    // A manifest the publisher did not sign ends the run as a failed
    // check, before anything is fetched or changed.
    void badSignatureIsAnIntegrityFailure()
    {
        install(m_v1);
        QVERIFY(m_server.clearRequests());
        QJsonObject info = m_v2.info;
        // This signature was made with the same publisher key but for the manifest of 1.2. The key
        // alone is therefore not enough: the signature has to match the very bytes of the
        // manifest.
        info["zipManifestSignature"] = m_v3.info["zipManifestSignature"];
        const QList<WorkerMessage> messages = install(m_v2, info);
        QCOMPARE(messages.last().id, 1002);
        QCOMPARE(messages.last().message(), kCheckFailed);
        QCOMPARE(failuresIn(messages), 1);
        // Unlike the other manifest problems, this one must not lead to the whole package: not
        // even one request for it is allowed.
        QCOMPARE(m_server.requests(packagePath(m_v2)).size(), 0);
        QCOMPARE(treeOf(installPath()), m_v1.files);
    }

    // An older release is refused with a clear message; the same release
    // again repairs what the user damaged, fetching only that.
    void olderReleaseRefusedSameReleaseRepairs()
    {
        install(m_v2);
        // The installed 1.1 is newer than the 1.0 on offer, so the run must end with one failure
        // and leave the tree alone.
        QList<WorkerMessage> messages = install(m_v1);
        QCOMPARE(failuresIn(messages), 1);
        QCOMPARE(messages.last().id, 1002);
        QVERIFY2(messages.last().message().contains(QStringLiteral("不能降级安装")), qPrintable(messages.last().message()));
        QCOMPARE(treeOf(installPath()), m_v2.files);

        const QString damaged = installPath() + QStringLiteral("data/pack5.bin");
        // One file is overwritten with 7 bytes and another removed, so the repair has to deal both
        // with wrong content and with a missing file.
        QVERIFY(writeFile(damaged, "damaged"));
        QVERIFY(QFile::remove(installPath() + QStringLiteral("data/small/file3.txt")));
        QVERIFY(m_server.clearRequests());
        // The record already says 1.1. The run must look at the files themselves and not stop
        // because the versions are equal.
        messages = install(m_v2);
        QCOMPARE(treeOf(installPath()), m_v2.files);
        QCOMPARE(countOf(messages, 1004), 1);
        qint64 sent = 0;
        for (const QJsonValue &request : m_server.requests(packagePath(m_v2)))
            sent += qint64(request.toObject().value("sent").toDouble());
        // pack5 is 205,000 bytes and file3.txt is 4 * 11 = 44; the 8,192 cover that small file,
        // the package's directory and what surrounds the ranges. Fetching even one more pack, at
        // least 200,000 bytes, would break the limit.
        QVERIFY2(sent < 205000 + 8192, qPrintable(QString::number(sent)));
    }

    // The same update served by nginx (Debian's) with the hosting
    // runbook's server block (tools/publish/nginx/velmor-release.conf):
    // several ranges in one answer; then, from locations added beside it,
    // single ranges only (max_ranges 1), ranges ignored (max_ranges 0), a
    // manifest of another release, and a package that is not the
    // manifest's. Each checks the
    // installed tree and what nginx says it sent (its access log). Runs
    // in a network namespace of its own (nginx-namespace.sh).
    void nginxServesTheUpdate_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("otherManifest");
        QTest::addColumn<QString>("outcome"); // "differential", "full", "refused"
        QTest::newRow("multi ranges") << "packages" << false << "differential";
        QTest::newRow("single ranges") << "single" << false << "differential";
        QTest::newRow("ranges ignored") << "norange" << false << "full";
        QTest::newRow("manifest of another release") << "packages" << true << "full";
        // /changed/ serves another release's package under 1.1's name.
        QTest::newRow("package changed after the manifest") << "changed" << false << "refused";
    }
    void nginxServesTheUpdate()
    {
        QFETCH(QString, location);
        QFETCH(bool, otherManifest);
        QFETCH(QString, outcome);
        // This comes before the first installation because it creates the access log and makes the
        // worker trust nginx's certificate. Later rows find nginx running and use it again.
        QVERIFY(startNginx());
        install(m_v1);
        QCOMPARE(treeOf(installPath()), m_v1.files);
        QFile log(m_nginxDir.filePath(QStringLiteral("access.log")));
        // Emptied while nginx has it open. nginx appends to its log, so the next lines start at
        // the beginning of the file, and the lines of earlier rows are gone.
        QVERIFY(log.resize(0));

        const QString base = QStringLiteral("https://127.0.0.1:%1/%2/").arg(m_nginxPort).arg(location);
        // This local name hides the method manifestOf() for the rest of the function.
        const Release &manifestOf = otherManifest ? m_v3 : m_v2;
        QJsonObject info = m_v2.info;
        // Package and manifest are both taken from nginx, while the update information still comes
        // from the test server. The file name stays that of 1.1 in every row, even where the
        // manifest is that of 1.2.
        info["zipUrl"] = base + QStringLiteral("velmor-client-1.1.zip");
        info["zipManifest"] = base + QStringLiteral("velmor-client-%1.manifest.json").arg(manifestOf.version);
        info["zipManifestSignature"] = manifestOf.info["zipManifestSignature"];
        const QList<WorkerMessage> messages = install(m_v2, info);

        struct Line { QString uri; int status; qint64 body; QString range; };
        QList<Line> lines;
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (const QByteArray &text : log.readAll().split('\n')) {
            // The fields follow the log_format written by startNginx(): address, status, all bytes
            // sent, body bytes, quoted Range. Index 3 is therefore the body without the headers,
            // which can be compared with file sizes. The Range is cut from the first quote on,
            // since a list of ranges may contain spaces.
            const QList<QByteArray> f = text.split(' ');
            // Skips the requests for manifests and the empty piece after the last line break.
            if (f.size() >= 4 && f[0].endsWith(".zip"))
                lines.append({QString::fromLatin1(f[0]), f[1].toInt(), f[3].toLongLong(), QString::fromLatin1(text.mid(text.indexOf('"')))});
        }
        QVERIFY(!lines.isEmpty());
        // Only partial answers count. With max_ranges 1, nginx answers a list of several ranges
        // with status 200 and the file from its start, and those bytes are not part of the
        // differential fetch.
        qint64 ranged = 0;
        for (const Line &line : lines) {
            if (line.status == 206)
                ranged += line.body;
        }
        // The signed manifest is that of 1.1 but the bytes are those of 1.2. The whole package
        // from the same address would be just as wrong, so the run must fail and leave 1.0 in
        // place.
        if (outcome == QLatin1String("refused")) {
            QCOMPARE(failuresIn(messages), 1);
            QCOMPARE(messages.last().message(), kCheckFailed);
            QCOMPARE(treeOf(installPath()), m_v1.files);
            QCOMPARE(fileContents(installPath() + kRecord), QByteArray("1.0\n"));
            return;
        }
        QCOMPARE(failuresIn(messages), 0);
        QCOMPARE(treeOf(installPath()), m_v2.files);
        QCOMPARE(countOf(messages, 1003), entryCount(m_v2));
        QCOMPARE(countOf(messages, 1004), 1);
        if (outcome == QLatin1String("full")) {
            // Only the last line is checked, because ranged attempts may come before the whole
            // download.
            QCOMPARE(lines.last().status, 200);
            QCOMPARE(lines.last().body, m_v2.packageSize);
            QCOMPARE(fileContents(installPath() + kRecord), QByteArray(otherManifest ? "1.0\n" : "1.1\n"));
            return;
        }
        const qint64 changed = changedBytes(m_v1, m_v2);
        QVERIFY2(ranged >= changed && ranged <= changed + changed / 50 + 4096,
                 qPrintable(QStringLiteral("nginx sent %1 in ranges for %2 changed").arg(ranged).arg(changed)));
        QCOMPARE(fileContents(installPath() + kRecord), QByteArray("1.1\n"));
        // The number of requests shows which way of fetching was used. With single ranges there is
        // the directory, the refused list and then a request for each range, so more than three.
        if (location == QLatin1String("packages"))
            QCOMPARE(lines.size(), 2); // the directory, then every changed entry in one answer
        else
            QVERIFY(lines.size() > 3);
    }

    // A cancel stops the update between requests and between entries: the
    // package goes, the installed release stays byte for byte, and the
    // whole package is never asked for.
    void cancelStopsTheUpdate_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while the manifest is fetched") << "manifest";
        QTest::newRow("between spans") << "spans";
        QTest::newRow("between entries") << "entries";
    }
    void cancelStopsTheUpdate()
    {
        QFETCH(QString, when);
        install(m_v1);
        QCOMPARE(treeOf(installPath()), m_v1.files);
        // The request arrives but gets no answer for 60 seconds, so the cancel meets a worker that
        // is waiting for the network.
        if (when == QLatin1String("manifest"))
            QVERIFY(m_server.setRoute(manifestPath(m_v2), {{"mode", "stall_before_headers"}, {"stall_seconds", 60}}));
        if (when == QLatin1String("spans")) // one range a request, slowly
            QVERIFY(m_server.setRoute(packagePath(m_v2),
                                      {{"file", packageFile(m_v2)}, {"multipart", "none"}, {"rate", 50000}}));
        QVERIFY(m_server.clearRequests());
        // The steps of install() are repeated here because that helper returns only after the
        // worker has ended, and this case must reach the worker while it runs.
        m_server.setRoute(kUpdatePath, jsonReply(QJsonDocument(m_v2.info).toJson(QJsonDocument::Compact)));

        KqInstallThread worker(installPath());
        MessageLog log(&worker);
        if (when == QLatin1String("entries")) {
            // A direct connection calls the lambda in the thread that emits the signal, so the
            // interruption is set before the worker goes on to the next entry. A queued call would
            // wait for this thread's event loop and could come after the last entry.
            QObject::connect(&worker, &KqInstallThread::netReqFinish, &worker, [&worker](int id, const QString &) {
                if (id == 1003)
                    worker.requestInterruption();
            }, Qt::DirectConnection);
        }
        worker.start();
        if (when == QLatin1String("manifest")) {
            // Cancelling before the request has arrived would test a different moment, so the
            // server's log is polled first. qWaitFor() also keeps this thread's events running.
            QVERIFY(QTest::qWaitFor([this] { return !m_server.requests(manifestPath(m_v2)).isEmpty(); }, 30000));
            worker.requestInterruption();
        } else if (when == QLatin1String("spans")) {
            // A 1002 message with recv() above zero shows that the transfer has begun. The slow
            // route leaves time to cancel before it ends.
            QVERIFY(QTest::qWaitFor([&log] {
                for (const WorkerMessage &m : log.withId(1002)) {
                    if (m.recv() > 0)
                        return true;
                }
                return false;
            }, 30000));
            worker.requestInterruption();
        }
        QElapsedTimer stopping;
        stopping.start();
        // Far below the 60 seconds of the stalled manifest, so a worker that sat out the network
        // wait would fail here.
        QVERIFY2(worker.wait(5000), "the worker did not stop");
        qInfo("stopped %lld ms after the request", stopping.elapsed());
        // Delivers messages still queued for this thread. Without it the last one, which tells of
        // the cancel, could be missing from the log.
        QCoreApplication::processEvents();

        QVERIFY(!log.messages.isEmpty());
        QCOMPARE(log.messages.last().json.value("cause").toObject().value("kind").toString(), QStringLiteral("cancelled"));
        // The cancel is reported under the id of the stage it interrupted: 1002 while fetching,
        // 1003 once entries are being handled.
        QCOMPARE(log.messages.last().id, when == QLatin1String("entries") ? 1003 : 1002);
        QCOMPARE(log.failures().size(), 1);
        QCOMPARE(countOf(log.messages, 1004), 0);
        // This holds for the "entries" row too, where a 1003 had already been reported: an entry
        // that has been announced must not yet have changed the installed release.
        QCOMPARE(treeOf(installPath()), m_v1.files);
        QCOMPARE(fileContents(installPath() + kRecord), QByteArray("1.0\n"));
        // Stricter than in the update case: folders and hidden files left behind count as well.
        QCOMPARE(QDir(m_packageDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        for (const QJsonValue &request : m_server.requests(packagePath(m_v2)))
            QVERIFY(!requestHeader(request.toObject(), QStringLiteral("Range")).isEmpty());
        if (when != QLatin1String("manifest"))
            QVERIFY(!m_server.requests(packagePath(m_v2)).isEmpty()); // it was the differential path
    }

    // Members are destroyed in reverse order, so nginx's folder would be removed before the
    // QProcess is. Stopping nginx here makes sure it no longer uses that folder. Without an nginx
    // case nothing was started and there is nothing to do.
    void cleanupTestCase()
    {
        if (m_nginx.state() != QProcess::NotRunning) {
            m_nginx.terminate();
            QVERIFY(m_nginx.waitForFinished(20000));
        }
    }

private:
    // nginx on a free port of 127.0.0.1 with a certificate of its own
    // (trusted by the worker beside the test server's CA): the runbook's
    // server block with this test's site lines, and locations for the
    // other cases.
    bool startNginx()
    {
        if (m_nginx.state() == QProcess::Running)
            return true;
        const QString nginx = qEnvironmentVariable("VELMOR_NGINX");
        QDir dir(m_nginxDir.path());
        // A temporary folder is open to its owner only, while nginx's worker process may run as
        // another user. This gives files mode 0604 and folders 0705, since a folder needs the
        // execute bit to be passed through.
        const auto readable = [](const QString &path, bool folder) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                            | (folder ? QFileDevice::ExeOwner | QFileDevice::ExeOther : QFileDevice::Permissions()));
        };
        if (run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                                            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                                            QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                                            QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))})
                .isNull()
            && !QFile::exists(dir.filePath(QStringLiteral("cert.pem"))))
            return false;
        // www/packages: every release as published; changed/: the package
        // of another release under 1.1's name, what a server serves when
        // the file changed after the manifest was made.
        for (const QString &folder : {QStringLiteral("www/packages"), QStringLiteral("changed"), QStringLiteral("tmp")})
            dir.mkpath(folder);
        for (const Release *release : {&m_v1, &m_v2, &m_v3}) {
            QFile::copy(packageFile(*release), dir.filePath(QStringLiteral("www/packages/") + QFileInfo(packageFile(*release)).fileName()));
            QFile::copy(manifestFile(*release), dir.filePath(QStringLiteral("www/packages/") + QFileInfo(manifestFile(*release)).fileName()));
        }
        QFile::copy(packageFile(m_v3), dir.filePath(QStringLiteral("changed/velmor-client-1.1.zip")));
        QFile::copy(manifestFile(m_v2), dir.filePath(QStringLiteral("changed/velmor-client-1.1.manifest.json")));
        // Every folder on the way to a served file has to be passable, so the root of the tree is
        // opened as well as the folders below it.
        readable(m_nginxDir.path(), true);
        for (const QString &folder : {QStringLiteral("www"), QStringLiteral("www/packages"), QStringLiteral("changed")}) {
            readable(dir.filePath(folder), true);
            for (const QString &name : QDir(dir.filePath(folder)).entryList(QDir::Files))
                readable(dir.filePath(folder + QLatin1Char('/') + name), false);
        }
        {
            // Port 0 lets the system choose a free port. The inner block ends the probe's life,
            // which frees the port before nginx binds it.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_nginxPort = probe.serverPort();
        }
        // The runbook's block, its site lines set for this test.
        QString block = QString::fromUtf8(fileContents(QStringLiteral(VELMOR_NGINX_BLOCK)));
        const QString packages = dir.filePath(QStringLiteral("www/packages/"));
        const QList<QPair<QString, QString>> site{
            {QStringLiteral("listen"), QStringLiteral("listen 127.0.0.1:%1 ssl;").arg(m_nginxPort)},
            {QStringLiteral("server_name"), QStringLiteral("server_name 127.0.0.1;")},
            {QStringLiteral("ssl_certificate"), QStringLiteral("ssl_certificate %1;").arg(dir.filePath(QStringLiteral("cert.pem")))},
            {QStringLiteral("ssl_certificate_key"), QStringLiteral("ssl_certificate_key %1;").arg(dir.filePath(QStringLiteral("key.pem")))},
            {QStringLiteral("root"), QStringLiteral("root %1;").arg(dir.filePath(QStringLiteral("www")))}};
        QStringList lines = block.split(QLatin1Char('\n'));
        int replaced = 0;
        // Only lines marked "# site:" may change. The rest of the block is used exactly as the
        // runbook gives it, so the test covers the real configuration.
        for (QString &line : lines) {
            if (!line.contains(QLatin1String("# site:")))
                continue;
            for (const auto &directive : site) {
                // The added space keeps "ssl_certificate" from matching a line that sets
                // "ssl_certificate_key".
                if (line.trimmed().startsWith(directive.first + QLatin1Char(' '))) {
                    line = QStringLiteral("    ") + directive.second;
                    ++replaced;
                }
            }
        }
        // All five directives must have been replaced once each in total. If the runbook loses a
        // marked line or repeats one, the start fails and nginx does not run with paths that are
        // not this test's.
        if (replaced != site.size())
            return false;
        block = lines.join(QLatin1Char('\n'));
        // alias puts its folder in place of the location's prefix: /single/velmor-client-1.1.zip
        // is read from www/packages/velmor-client-1.1.zip. Both ends carry a slash so that the
        // names join correctly.
        const QString others = QStringLiteral(
            "    location /single/ { alias %1; max_ranges 1; }\n"
            "    location /norange/ { alias %1; max_ranges 0; }\n"
            "    location /changed/ { alias %2/changed/; }\n"
            "    # Nothing else is served.\n").arg(packages, m_nginxDir.path());
        // This comment line marks the place of insertion. The new text ends with the same line, so
        // the locations land just before it.
        if (!block.contains(QLatin1String("    # Nothing else is served.\n")))
            return false;
        block.replace(QLatin1String("    # Nothing else is served.\n"), others);
        // "daemon off" keeps nginx the direct child of m_nginx, so that its state and terminate()
        // apply to the server itself. Log, pid and temporary paths all lie in the test's own
        // folder. Both arguments go into one arg() call, so a percent sign followed by a digit
        // inside the block is not taken for a placeholder.
        const QString conf = QStringLiteral(
            "daemon off;\nworker_processes 1;\nerror_log %1/error.log;\npid %1/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  types { application/zip zip; application/json json; }\n"
            "  log_format sent '$request_uri $status $bytes_sent $body_bytes_sent \"$http_range\"';\n"
            "  access_log %1/access.log sent;\n"
            "  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;\n"
            "  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
            "%2\n"
            "}\n").arg(m_nginxDir.path(), block);
        if (!writeFile(dir.filePath(QStringLiteral("nginx.conf")), conf.toUtf8()))
            return false;
        m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
        m_nginx.start(nginx, {QStringLiteral("-p"), m_nginxDir.path(), QStringLiteral("-c"), dir.filePath(QStringLiteral("nginx.conf")),
                              QStringLiteral("-e"), dir.filePath(QStringLiteral("error.log"))});
        if (!m_nginx.waitForStarted(10000))
            return false;
        // Listening once a connection is taken.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_nginxPort);
            if (socket.waitForConnected(500))
                break;
            // nginx ends by itself when it rejects its configuration or cannot bind the port;
            // waiting longer would be pointless.
            if (m_nginx.state() != QProcess::Running)
                return false;
            QThread::msleep(50);
        }
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_packageDir->path());
        settings.packagePublicKey = m_publicKey;
        // One run talks to both servers, so both certificates are needed. The line break keeps the
        // end of one PEM block and the start of the next on separate lines.
        settings.caBundlePem = m_server.caPem() + '\n' + fileContents(dir.filePath(QStringLiteral("cert.pem")));
        // Kept for init(), which builds new settings for each later row.
        m_nginxSettings = settings;
        velmor::worker::setWorkerSettingsForTesting(settings);
        return true;
    }

    // The route has to match the address the publishing tool writes into the update information,
    // which it builds from the base URL /rel/ given in makeRelease().
    static QString packagePath(const Release &r) { return QStringLiteral("/rel/velmor-client-%1.zip").arg(r.version); }
    static QString manifestPath(const Release &r) { return QStringLiteral("/rel/velmor-client-%1.manifest.json").arg(r.version); }
    QString packageFile(const Release &r) const { return m_work.filePath(QStringLiteral("out-%1/velmor-client-%1.zip").arg(r.version)); }
    QString manifestFile(const Release &r) const { return m_work.filePath(QStringLiteral("out-%1/velmor-client-%1.manifest.json").arg(r.version)); }
    QString installPath() const { return m_installDir->path() + QLatin1Char('/'); }

    // Writes the files to tree-<version>, has the tool publish them to out-<version> and reads the
    // result back. If a file can't be written it returns early, with info empty and packageSize 0.
    Release makeRelease(const QString &version, const QMap<QString, QByteArray> &files)
    {
        Release release;
        release.version = version;
        release.files = files;
        const QString tree = m_work.filePath(QStringLiteral("tree-") + version);
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!writeFile(tree + QLatin1Char('/') + it.key(), it.value()))
                return release;
        }
        const QString out = m_work.filePath(QStringLiteral("out-") + version);
        const QByteArray said = run(QStringLiteral("/usr/bin/python3"),
                                    {QStringLiteral(VELMOR_PUBLISH), QStringLiteral("--key"), m_work.filePath(QStringLiteral("publisher.pem")),
                                     QStringLiteral("--version"), version, QStringLiteral("--base-url"), m_server.url(QStringLiteral("/rel/")),
                                     QStringLiteral("--epoch"), QStringLiteral("1764590400"), QStringLiteral("--unzip"),
                                     QStringLiteral(VELMOR_UNZIP_TOOL), QStringLiteral("--public-key"), QString::fromLatin1(m_publicKey), tree, out});
        Q_UNUSED(said);
        release.info = QJsonDocument::fromJson(fileContents(out + QStringLiteral("/updateInfo.json"))).object();
        release.packageSize = QFileInfo(packageFile(release)).size();
        return release;
    }

    // Read from the publisher's output on disk and not from anything a server sent, so
    // expectations do not depend on the routes a case has set.
    QJsonObject manifestOf(const Release &release) const
    {
        return QJsonDocument::fromJson(fileContents(manifestFile(release))).object();
    }
    int entryCount(const Release &release) const { return manifestOf(release).value("entries").toArray().size(); }
    // The bytes of the entries of to whose content from does not have.
    qint64 changedBytes(const Release &from, const Release &to) const
    {
        QSet<QString> old;
        for (const QJsonValue &e : manifestOf(from).value("entries").toArray())
            old.insert(e.toObject().value("name").toString() + e.toObject().value("sha256").toString());
        qint64 bytes = 0;
        for (const QJsonValue &e : manifestOf(to).value("entries").toArray()) {
            const QJsonObject entry = e.toObject();
            // Entries whose name ends with a slash are folders. They are counted even when both
            // releases have them.
            if (!old.contains(entry.value("name").toString() + entry.value("sha256").toString())
                || entry.value("name").toString().endsWith('/'))
                bytes += qint64(entry.value("length").toDouble());
        }
        // The package's directory is fetched on every update, whatever has changed, so it belongs
        // to the least that must be sent.
        return bytes + qint64(manifestOf(to).value("centralDirectory").toObject().value("size").toDouble());
    }
    static int countOf(const QList<WorkerMessage> &messages, int id)
    {
        return int(std::count_if(messages.begin(), messages.end(), [id](const WorkerMessage &m) { return m.id == id; }));
    }
    // Counts by code and not by id, so a failure is found at whatever stage it was reported.
    static int failuresIn(const QList<WorkerMessage> &messages)
    {
        return int(std::count_if(messages.begin(), messages.end(), [](const WorkerMessage &m) { return m.code() != 0; }));
    }

    // Runs one complete installation and returns the messages heard. An empty info stands for the
    // release's own; cases that tamper with it pass a changed copy.
    QList<WorkerMessage> install(const Release &release, QJsonObject info = QJsonObject())
    {
        if (info.isEmpty())
            info = release.info;
        m_server.setRoute(kUpdatePath, jsonReply(QJsonDocument(info).toJson(QJsonDocument::Compact)));
        KqInstallThread worker(installPath());
        // Connected before the thread starts, so that the first messages are not lost.
        MessageLog log(&worker);
        worker.start();
        if (!worker.wait(60000)) {
            qWarning("worker did not finish");
            return {};
        }
        QCoreApplication::processEvents();
        return log.messages;
    }

    HttpsTestServer m_server;
    // Holds the key and the tree and output folders of all three releases for the whole run.
    QTemporaryDir m_work;
    QByteArray m_publicKey;
    Release m_v1, m_v2, m_v3;
    // Held by pointer so that init() can replace the folder; the reset deletes the previous one
    // with its contents.
    QScopedPointer<QTemporaryDir> m_packageDir;
    QScopedPointer<QTemporaryDir> m_installDir;
    QProcess m_nginx;
    QTemporaryDir m_nginxDir;
    quint16 m_nginxPort = 0;
    // An empty caBundlePem means that nginx has not been started in this run.
    velmor::worker::WorkerSettings m_nginxSettings;
};

// The cases against nginx run only inside their namespace (VELMOR_NGINX
// names the server); the others only outside it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DifferentialTest test;
    const bool withNginx = qEnvironmentVariableIsSet("VELMOR_NGINX");
    QStringList arguments = app.arguments();
    // Names given on the command line are passed on unchanged, so a single case can still be
    // picked by hand. The selection applies only without them.
    if (arguments.size() == 1) {
        const QMetaObject *meta = test.metaObject();
        // methodOffset() skips the methods inherited from QObject. The data functions and the init
        // and cleanup slots are left out because Qt Test calls them itself around the cases it is
        // given.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QString name = QString::fromLatin1(meta->method(i).name());
            if (meta->method(i).methodType() != QMetaMethod::Slot || name.endsWith(QLatin1String("_data"))
                || name.startsWith(QLatin1String("init")) || name.startsWith(QLatin1String("cleanup")))
                continue;
            // Equal on both sides or not at all: with the variable set only nginxServesTheUpdate
            // is added, without it every case except that one.
            if (name.startsWith(QLatin1String("nginx")) == withNginx)
                arguments.append(name);
        }
    }
    return QTest::qExec(&test, arguments);
}
#include "tst_differential.moc"
