// The package download: the file beside the installer, the progress and
// failure messages 1002, and the names a server may not choose.
#include "privatemounts.h"
#include "workertestsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using velmor::testing::HttpsTestServer;

namespace {

const QString kDownloadFailed = QStringLiteral("下载文件失败，请确认网络正常！");
const QString kCreateFailed = QStringLiteral("创建文件失败，请确认是否拥有管理员权限！");

// Progress messages: code 0, "recv" never falls, and the last one has
// everything.
void checkProgress(const QList<WorkerMessage> &messages, qint64 size, bool lengthKnown)
{
    QVERIFY(!messages.isEmpty());
    qint64 previous = 0;
    for (int i = 0; i < messages.size(); ++i) {
        const WorkerMessage &m = messages[i];
        QCOMPARE(m.id, 1002);
        QCOMPARE(m.code(), 0);
        QVERIFY(m.recv() >= previous);
        previous = m.recv();
        const bool last = i == messages.size() - 1;
        if (lengthKnown || last)
            QCOMPARE(m.total(), last ? m.recv() : size);
        else
            QCOMPARE(m.total(), qint64(-1));
    }
    QCOMPARE(messages.last().recv(), size);
}

} // namespace

class DownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void cleanup()
    {
        if (!m_volume.isEmpty())
            velmor::testing::unmount(m_volume);
        m_volume.clear();
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_dir->path()));
        QVERIFY(m_server.clearRequests());
    }

    void savesWholePackage_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("with length") << QStringLiteral("normal") << 3 * 1024 * 1024 + 17;
        QTest::newRow("chunked, no length") << QStringLiteral("chunked") << 2 * 1024 * 1024 + 5;
        QTest::newRow("ended by closing, no length") << QStringLiteral("nolength") << 1024 * 1024 + 3;
        QTest::newRow("empty") << QStringLiteral("normal") << 0;
    }

    void savesWholePackage()
    {
        QFETCH(QString, mode);
        QFETCH(int, size);
        const QByteArray package = randomBytes(size, 1);
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), bytesReply(package, mode)));

        // An older file of the same name is replaced, not appended to.
        const QString target = m_dir->filePath(QStringLiteral("client.zip"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(size + 4096, 'x'));
        }

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        QCOMPARE(worker.m_strZipPath, m_dir->path() + QStringLiteral("/client.zip"));
        QVERIFY(fileContents(target) == package);
        if (size > 0)
            checkProgress(log.messages, size, mode == QLatin1String("normal"));
        QCOMPARE(log.failures().size(), 0);
    }

    // The name keeps the query; the request asks for the address as given.
    // A Windows file name cannot hold "?": there the file cannot be made,
    // and the step fails before it asks for anything.
    void queryStaysInFileName()
    {
        const QByteArray package = randomBytes(1000, 1);
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/c.zip"), bytesReply(package)));
        QVERIFY(m_server.clearRequests());
        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
#ifdef Q_OS_WIN
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/c.zip?v=2&k=a"))));
        QCOMPARE(worker.m_strZipPath, m_dir->path() + QStringLiteral("/c.zip?v=2&k=a"));
        QCOMPARE(log.failures().size(), 1);
        QCOMPARE(log.failures()[0].id, 1002);
        QCOMPARE(log.failures()[0].error(), QStringLiteral("写文件失败"));
        QCOMPARE(m_server.requests().size(), 0);
#else
        QVERIFY(worker.DownloadFile(m_server.url(QStringLiteral("/dl/c.zip?v=2&k=a"))));
        QCOMPARE(worker.m_strZipPath, m_dir->path() + QStringLiteral("/c.zip?v=2&k=a"));
        QVERIFY(fileContents(worker.m_strZipPath) == package);
        QCOMPARE(m_server.requests(QStringLiteral("/dl/c.zip?v=2&k=a")).size(), 1);
        QCOMPARE(log.failures().size(), 0);
#endif
    }

    void refusedFileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("ends with /") << QStringLiteral("/dl/");
        QTest::newRow(".") << QStringLiteral("/dl/.");
        QTest::newRow("..") << QStringLiteral("/dl/..");
        QTest::newRow("backslash climbs out") << QStringLiteral("/dl/..\\..\\evil.zip");
        QTest::newRow("backslash inside") << QStringLiteral("/dl/sub\\evil.zip");
    }

    // Names that would not be a file of the package folder never create
    // anything and never fetch anything.
    void refusedFileNames()
    {
        QFETCH(QString, path);
        QVERIFY(m_server.setRoute(path, bytesReply("PK")));
        QTemporaryDir outer;
        const QString folder = outer.filePath(QStringLiteral("a/b"));
        QVERIFY(QDir().mkpath(folder));
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, folder));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(path)));
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].id, 1002);
        QCOMPARE(log.messages[0].code(), -1);
        QCOMPARE(log.messages[0].message(), kCreateFailed);
        QCOMPARE(log.messages[0].error(), QStringLiteral("写文件失败"));
        QCOMPARE(m_server.requests().size(), 0);
        for (const QString &dir : {outer.path(), outer.filePath("a"), folder})
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void missingFolderCannotBeCreated()
    {
        velmor::worker::setWorkerSettingsForTesting(
            settingsFor(m_server, m_dir->filePath(QStringLiteral("no/such/folder"))));
        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].message(), kCreateFailed);
        QCOMPARE(m_server.requests().size(), 0);
    }

    void transferFailures_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("404 keeps the error body")
            << QJsonObject{{"status", 404}, {"body", "gone"}} << QStringLiteral("good")
            << QStringLiteral("server replied: Not Found");
        // A busy server's answer is never taken for the package.
        QTest::newRow("500") << QJsonObject{{"status", 500}, {"body", "oops"}} << QStringLiteral("good")
                             << QStringLiteral("server replied: Internal Server Error");
        QTest::newRow("closed mid-body")
            << QJsonObject{{"size", 600000}, {"mode", "close_mid_body"}} << QStringLiteral("good")
            << QStringLiteral("closed");
        QTest::newRow("stalled mid-body, time-out")
            << QJsonObject{{"size", 600000}, {"mode", "stall_mid_body"}, {"stall_seconds", 60}}
            << QStringLiteral("good") << QStringLiteral("no data received for 1 s");
        QTest::newRow("certificate for another host") << QJsonObject{{"size", 100}} << QStringLiteral("wronghost")
                                                      << QString();
        QTest::newRow("certificate from an unknown CA") << QJsonObject{{"size", 100}} << QStringLiteral("unknownca")
                                                        << QString();
    }

    void transferFailures()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, listener);
        QFETCH(QString, errorPart);
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), reply));
        // One attempt: the failure as the network layer reports it (the
        // retries have a suite of their own).
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir->path(), 1000);
        settings.retry.maxAttempts = 1;
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"), listener)));

        // Exactly one failure; at most the last progress report after it.
        const QList<WorkerMessage> failures = log.failures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].id, 1002);
        QCOMPARE(failures[0].message(), kDownloadFailed);
        QVERIFY2(failures[0].error().contains(errorPart), qPrintable(failures[0].error()));
        int failureAt = 0;
        while (log.messages[failureAt].code() == 0)
            ++failureAt;
        QVERIFY(log.messages.size() - failureAt <= 2);
        for (const WorkerMessage &m : log.messages)
            QCOMPARE(m.id, 1002);

        // Nothing of a failed download stays beside the installer.
        QVERIFY(!QFileInfo::exists(worker.m_strZipPath));
    }

    // A server that sends more than it announced (here a resumed answer
    // whose body runs on past the Content-Range) fails the download before
    // the file grows past the package's size, and the file is removed.
    void moreThanAnnounced()
    {
        constexpr int kSize = 2 * 1024 * 1024;
        constexpr int kOverrun = 64 * 1024 * 1024;
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"),
                                  {{"size", kSize},
                                   {"sequence", QJsonArray{QJsonObject{{"cut_after", 600000}},
                                                           QJsonObject{{"overrun", kOverrun}}}}}));
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_dir->path(), 1000));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        qint64 largest = 0;
        QObject::connect(&worker, &KqInstallThread::netReqFinish, &worker, [&] {
            largest = qMax(largest, QFileInfo(worker.m_strZipPath).size());
        }, Qt::DirectConnection);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        const QList<WorkerMessage> failures = log.failures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].message(), kDownloadFailed);
        QVERIFY2(failures[0].error().contains(QStringLiteral("more than")), qPrintable(failures[0].error()));
        QVERIFY(largest <= kSize);
        QVERIFY(!QFileInfo::exists(worker.m_strZipPath));
        QCOMPARE(m_server.requests(QStringLiteral("/dl/client.zip")).size(), 2);
    }

    // A redirect ends without error; what is saved is the redirect's body.
    void redirectNotFollowed()
    {
        QVERIFY(m_server.setRoute(QStringLiteral("/real.zip"), bytesReply(randomBytes(5000, 1))));
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"),
                                  {{"status", 302},
                                   {"headers", QJsonObject{{"Location", m_server.url("/real.zip")}}},
                                   {"body", "moved"}}));
        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        QCOMPARE(log.failures().size(), 0);
        QCOMPARE(fileContents(worker.m_strZipPath), QByteArray("moved"));
        QCOMPARE(m_server.requests(QStringLiteral("/real.zip")).size(), 0);
    }

#ifndef _WIN32
    // Whatever stands under the package's name beside the installer (the
    // user can write that folder) is removed, never written through: the
    // package is a new file that only the installer can write. (On
    // Windows: the platform layer's suite.)
    void linkUnderThePackageName_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("link to nothing yet") << false;
    }

    void linkUnderThePackageName()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.cfg"));
        if (targetExists) {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const QString target = m_dir->filePath(QStringLiteral("client.zip"));
        QVERIFY(QFile::link(victim, target));
        const QByteArray package = randomBytes(200000, 1);
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), bytesReply(package)));

        WorkerProbe worker(m_dir->path());
        QVERIFY(worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        if (targetExists) {
            QCOMPARE(fileContents(victim), QByteArray("precious"));
            QCOMPARE(QFileInfo(victim).permissions() & 0x7777,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                         | QFileDevice::WriteUser);
        } else {
            QVERIFY(!QFileInfo::exists(victim));
        }
        const QFileInfo saved(target);
        QVERIFY(!saved.isSymLink());
        QVERIFY(saved.isFile());
        QCOMPARE(fileContents(target), package);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
#endif

#ifdef __linux__
    // The disk fills up: the step stops the transfer and says so, instead
    // of reporting a broken package as saved. A small package fails at its
    // last write, as the transfer ends. (Linux only: it mounts a small
    // volume; a Wine drive is a host folder.)
    void diskFull_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("room"); // of the package folder's volume
        QTest::newRow("fails mid-transfer") << 8 * 1024 * 1024 << 1024 * 1024;
        QTest::newRow("fails at the end") << 40 * 1024 << 16 * 1024;
    }

    void diskFull()
    {
        QFETCH(int, size);
        QFETCH(int, room);
        m_volume = m_dir->filePath(QStringLiteral("volume"));
        QVERIFY(QDir().mkpath(m_volume));
        QString error;
        VELMOR_REQUIRE_AS_ROOT(velmor::testing::mountSmallVolume(m_volume, room, false, &error), error);
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_volume));
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), {{"size", size}}));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        const QList<WorkerMessage> failures = log.failures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].id, 1002);
        QCOMPARE(failures[0].message(), QStringLiteral("写入文件失败，请确认磁盘空间充足！"));
        QVERIFY2(failures[0].error().contains(QStringLiteral("No space left on device")),
                 qPrintable(failures[0].error()));
        if (size > 4 * 1024 * 1024) // aborted, not read to the end
            QVERIFY(log.messages.last().recv() < size);
        // Removed, so that the disk has its room back.
        QVERIFY(!QFileInfo::exists(worker.m_strZipPath));
    }
#endif

private:
    HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_volume;
};

VELMOR_QTEST_MAIN_WITH_PRIVATE_MOUNTS(DownloadTest)
#include "tst_download.moc"
