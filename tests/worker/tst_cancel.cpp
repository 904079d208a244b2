// The user's cancel, with the real worker at each phase of a run: while
// it asks for the update information, while the package arrives, while
// the entries are staged, and once everything is in place but not yet
// committed. Each time the worker stops at once, reports the run as
// cancelled, removes the package and leaves the install folder exactly as
// it was before the run. Once the installation is committed a cancel only
// ends the event report: the new installation stays.
#include "workertestsupport.h"

#include "zipbuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
const QString kPackagePath = QStringLiteral("/pkg/client.zip");

// Much longer than any cancel may take: a stop that waited for the
// server would take this long.
constexpr int kStallSeconds = 60;
constexpr int kStopWithinMs = 5000;

// Many entries, so that the staging is still going on when the first
// progress message asks for the stop.
QByteArray newPackage()
{
    std::vector<ziptest::TestEntry> entries{ziptest::file("OrvaneClient.exe", "new client")};
    for (int i = 0; i < 300; ++i)
        entries.push_back(ziptest::file("data/file" + std::to_string(i) + ".txt", std::string(2000, char('a' + i % 26))));
    const std::string bytes = ziptest::buildArchive(entries).bytes;
    return QByteArray(bytes.data(), int(bytes.size()));
}

// Every file below root with its contents, as text for a comparison.
QStringList tree(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        found << (QFileInfo(path).isDir() ? name + "/" : name + "=" + QString::fromUtf8(fileContents(path)));
    }
    found.sort();
    return found;
}

// The worker's own steps, with the cancel arriving once everything is in
// place and the release recorded, right before the commit.
class CancelledBeforeCommit : public KqInstallThread
{
public:
    using KqInstallThread::KqInstallThread;

protected:
    void run() override
    {
        if (!RecoverInstallation())
            return;
        const QString url = GetDownloadUrl();
        if (!url.isEmpty() && DownloadFile(url) && UnZipFile() && RecordInstalledRelease()) {
            requestInterruption();
            FinishInstallation();
        }
        DiscardPackage();
    }
};

} // namespace

class CancelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init()
    {
        m_packageDir.reset(new QTemporaryDir);
        m_installDir.reset(new QTemporaryDir);
        QVERIFY(m_packageDir->isValid() && m_installDir->isValid());
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_packageDir->path(), 30000));
        QVERIFY(m_server.clearRequests());
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply("{\"zipUrl\":\"" + m_server.url(kPackagePath).toUtf8() + "\"}")));
        QVERIFY(m_server.setRoute(kPackagePath, bytesReply(newPackage())));
        // The previous installation, which a cancel must leave as it was.
        QVERIFY(QDir(m_installDir->path()).mkpath("data"));
        writeFile("OrvaneClient.exe", "old client");
        writeFile("data/file7.txt", "old seven");
        writeFile("data/settings.ini", "user settings");
        m_before = tree(m_installDir->path());
    }

    // The update information does not come: the wait for it ends.
    void whileAskingForUpdateInformation()
    {
        QVERIFY(m_server.setRoute(kUpdatePath, {{"mode", "stall_before_headers"}, {"stall_seconds", kStallSeconds}}));
        runAndCancel([this] { return !m_server.requests(kUpdatePath).isEmpty(); }, 1001);
    }

    // The package trickles in: the download stops and what arrived goes.
    void whileDownloading()
    {
        QVERIFY(m_server.setRoute(kPackagePath, {{"size", 50 * 1024 * 1024}, {"rate", 200000}}));
        runAndCancel([this] { return m_progress.loadAcquire() > 0; }, 1002);
    }

    // The server stops sending mid-body; the worker would wait for its
    // time-out.
    void whileTheDownloadStalls()
    {
        QVERIFY(m_server.setRoute(kPackagePath, {{"size", 4 * 1024 * 1024}, {"mode", "stall_mid_body"},
                                                 {"stall_seconds", kStallSeconds}}));
        // The server has sent the half it sends (the toolkit may hold the
        // progress of a burst back until the transfer ends).
        runAndCancel([this] {
            const QJsonArray asked = m_server.requests(kPackagePath);
            return !asked.isEmpty() && asked.first().toObject().value("sent").toDouble() >= 2 * 1024 * 1024;
        }, 1002);
    }

    // Asked on the first entry's progress: the entries left are passed
    // over and the staged ones removed.
    void whileStaging()
    {
        m_cancelOnFirstEntry = true;
        runAndCancel({}, 1003);
        QVERIFY(m_entriesReported >= 1);
    }

    // Everything is in place, not yet committed: the cancel puts the
    // previous installation back, and no event is posted.
    void beforeTheCommit()
    {
        CancelledBeforeCommit worker(m_installDir->path() + QLatin1Char('/'));
        runAndCancel(worker, {}, 1003);
        QCOMPARE(m_server.requests(kEventPath).size(), 0);
    }

    // Committed; the event report waits. The cancel ends the wait at once
    // and the new installation stands, complete.
    void afterTheCommit()
    {
        QVERIFY(m_server.setRoute(kEventPath, {{"mode", "stall_before_headers"}, {"stall_seconds", kStallSeconds}}));
        KqInstallThread worker(m_installDir->path() + QLatin1Char('/'));
        MessageLog log(&worker);
        worker.start(QThread::InheritPriority);
        QVERIFY(QTest::qWaitFor([this] { return !m_server.requests(kEventPath).isEmpty(); }, 30000));
        worker.requestInterruption();
        QVERIFY2(worker.wait(kStopWithinMs), "the worker did not stop");
        QCoreApplication::processEvents();
        QVERIFY(!log.messages.isEmpty());
        QCOMPARE(log.messages.last().id, 1004);
        QCOMPARE(log.failures().size(), 0);
        QCOMPARE(fileContents(m_installDir->filePath("OrvaneClient.exe")), QByteArray("new client"));
        QCOMPARE(fileContents(m_installDir->filePath("data/settings.ini")), QByteArray("user settings"));
        QCOMPARE(QDir(m_packageDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

private:
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_installDir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs a worker as the window does, asks it to stop once `ready` holds
    // (without one: from its first extraction message, or the worker asks
    // itself), and checks how it ended.
    void runAndCancel(const std::function<bool()> &ready, int cancelledBy)
    {
        KqInstallThread worker(m_installDir->path() + QLatin1Char('/'));
        runAndCancel(worker, ready, cancelledBy);
    }

    void runAndCancel(KqInstallThread &worker, const std::function<bool()> &ready, int cancelledBy)
    {
        MessageLog log(&worker);
        m_progress.storeRelease(0);
        m_entriesReported = 0;
        // On the worker's thread, as it sends: progress seen, and the stop
        // asked right inside the staging when wanted.
        QObject::connect(&worker, &KqInstallThread::netReqFinish, &worker, [&](int id, const QString &data) {
            const QJsonObject json = QJsonDocument::fromJson(data.toUtf8()).object();
            if (json.value("code").toInt() != 0)
                return;
            if (id == 1002 && json.value("recv").toDouble() > 0)
                m_progress.storeRelease(1);
            if (id == 1003) {
                ++m_entriesReported;
                if (m_cancelOnFirstEntry)
                    worker.requestInterruption();
            }
        }, Qt::DirectConnection);
        worker.start(QThread::InheritPriority);

        if (ready) {
            QVERIFY(QTest::qWaitFor(ready, 30000));
            QVERIFY(worker.isRunning());
            worker.requestInterruption();
        }
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY2(worker.wait(kStopWithinMs), "the worker did not stop");
        qInfo("stopped %lld ms after the request", stopping.elapsed());
        m_cancelOnFirstEntry = false;
        QCoreApplication::processEvents();

        // Reported as a cancel, once, last; never a completion.
        QVERIFY(!log.messages.isEmpty());
        const WorkerMessage last = log.messages.last();
        QCOMPARE(last.id, cancelledBy);
        QCOMPARE(last.json.value("cause").toObject().value("kind").toString(), QStringLiteral("cancelled"));
        QCOMPARE(log.failures().size(), 1);
        QVERIFY(log.withId(1004).isEmpty());

        // Nothing left: no package, the previous installation unchanged.
        QCOMPARE(QDir(m_packageDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(tree(m_installDir->path()), m_before);
    }

    velmor::testing::HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_packageDir;
    QScopedPointer<QTemporaryDir> m_installDir;
    QStringList m_before;
    QAtomicInt m_progress;
    bool m_cancelOnFirstEntry = false;
    int m_entriesReported = 0;
};

QTEST_GUILESS_MAIN(CancelTest)
#include "tst_cancel.moc"
