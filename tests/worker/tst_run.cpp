// Whole runs of the worker thread, as the window starts it: which messages
// arrive, in which order and in which form, and what is left on disk.
#include "privatemounts.h"
#include "workertestsupport.h"

#include "zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {
const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
}

// A small real package: a "data" folder (so the event is reported), the
// client and a file below "data".
QByteArray samplePackage()
{
    ziptest::TestEntry folder = ziptest::file("data/", "");
    folder.method = 0;
    folder.externalAttributes = (040755u << 16) | 0x10;
    const std::string bytes = ziptest::buildArchive({folder, ziptest::file("OrvaneClient.exe", "client"),
                                                     ziptest::file("data/readme.txt", "readme")})
                                  .bytes;
    return QByteArray(bytes.data(), int(bytes.size()));
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class RunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
    }

    void cleanup()
    {
        if (!m_volume.isEmpty())
            velmor::testing::unmount(m_volume);
        m_volume.clear();
    }

    void init()
    {
        m_packageDir.reset(new QTemporaryDir);
        m_installDir.reset(new QTemporaryDir);
        QVERIFY(m_packageDir->isValid() && m_installDir->isValid());
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_packageDir->path()));
        QVERIFY(m_server.clearRequests());
    }

    // Update information without a package address ends the run with a
    // failure the window acts on, in the serialised form it reads.
    void updateInfoFailureEndsRun_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("not JSON") << jsonReply("nope")
                                  << QByteArray("{\n"
                                                "    \"code\": -1,\n"
                                                "    \"error\": \"Json解析失败\",\n"
                                                "    \"message\": \"获取更新信息错误，请联系客服！\"\n"
                                                "}\n");
        QTest::newRow("no address") << jsonReply("{\"version\":1}")
                                    << QByteArray("{\n"
                                                  "    \"code\": -1,\n"
                                                  "    \"error\": \"更新信息中没有安装包地址 (zipUrl)\",\n"
                                                  "    \"message\": \"获取更新信息错误，请联系客服！\"\n"
                                                  "}\n");
    }

    void updateInfoFailureEndsRun()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QByteArray, expected);
        QVERIFY(m_server.setRoute(kUpdatePath, reply));
        const QList<WorkerMessage> messages = runWorker();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, 1001);
        QCOMPARE(messages[0].text.toUtf8(), expected);
        QCOMPARE(m_server.requests().size(), 1);
    }

    // A failed download ends the run: no extraction, no event, and nothing
    // of what arrived stays beside the installer.
    void downloadFailureEndsRun()
    {
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"), {{"status", 404}, {"body", "missing"}}));
        const QList<WorkerMessage> messages = runWorker();
        QVERIFY(!messages.isEmpty());
        int failures = 0;
        int failureAt = -1;
        for (int i = 0; i < messages.size(); ++i) {
            QCOMPARE(messages[i].id, 1002);
            if (messages[i].code() != 0) {
                ++failures;
                failureAt = i;
            }
        }
        QCOMPARE(failures, 1);
        QVERIFY(messages.size() - failureAt <= 2); // at most the last progress report follows
        QVERIFY(!QFileInfo::exists(m_packageDir->filePath(QStringLiteral("client.zip"))));
        QCOMPARE(m_server.requests(kEventPath).size(), 0);
    }

    // A package that is no zip archive: progress, one extraction failure,
    // no completion and no event; the package file is removed.
    void damagedPackage()
    {
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"),
                                  bytesReply(QByteArray(300000, 'z'))));
        QVERIFY(QDir(m_installDir->path()).mkdir(QStringLiteral("data")));
        const QList<WorkerMessage> messages = runWorker();
        QVERIFY(messages.size() >= 2);
        for (int i = 0; i < messages.size() - 1; ++i) {
            QCOMPARE(messages[i].id, 1002);
            QCOMPARE(messages[i].code(), 0);
            const QByteArray expected = "{\n    \"code\": 0,\n    \"recv\": "
                                        + QByteArray::number(messages[i].recv()) + ",\n    \"total\": 300000\n}\n";
            QCOMPARE(messages[i].text.toUtf8(), expected);
        }
        QCOMPARE(messages[messages.size() - 2].recv(), qint64(300000));
        QCOMPARE(messages.last().id, 1003);
        QCOMPARE(messages.last().code(), -1);
        QCOMPARE(messages.last().message(), QStringLiteral("安装包已损坏，请重新运行安装程序！"));
        QVERIFY(!messages.last().error().isEmpty());
        QVERIFY(!QFile::exists(m_packageDir->filePath(QStringLiteral("client.zip"))));
        QCOMPARE(m_server.requests(kEventPath).size(), 0);
        QVERIFY(!QFile::exists(m_installDir->filePath(QStringLiteral("data/info.txt"))));
    }

    // An install folder that cannot be made or written is found before the
    // download: the user learns it at once, the package is never asked
    // for, and nothing is left behind.
    void unusableInstallFolderStopsBeforeTheDownload_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("below a file") << QStringLiteral("file");
        // Characters that would break a quoted value of the registration
        // ("UninstallString" is the path in quotes), and a backslash, which
        // Linux takes as part of a name where the registration's readers
        // see a separator.
        QTest::newRow("a quote") << QStringLiteral("name/a\"b");
        QTest::newRow("a control character") << QStringLiteral("name/a\tb");
#ifndef Q_OS_WIN
        QTest::newRow("a backslash") << QStringLiteral("name/a\\b");
#endif
#ifdef __linux__
        QTest::newRow("on a read-only volume") << QStringLiteral("read-only volume");
#endif
    }

    void unusableInstallFolderStopsBeforeTheDownload()
    {
        QFETCH(QString, obstacle);
        const QString base = m_installDir->path();
        QString install;
        if (obstacle == QLatin1String("file")) {
            QFile blocker(base + QStringLiteral("/a-file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            install = base + QStringLiteral("/a-file/velmor/");
        } else if (obstacle.startsWith(QLatin1String("name/"))) {
            install = base + QLatin1Char('/') + obstacle.mid(5) + QStringLiteral("/velmor/");
        } else {
            const QString volume = base + QStringLiteral("/volume");
            QVERIFY(QDir().mkpath(volume));
            QString error;
            VELMOR_REQUIRE_AS_ROOT(velmor::testing::mountSmallVolume(volume, 1024 * 1024, true, &error), error);
            m_volume = volume;
            install = volume + QStringLiteral("/velmor/");
        }
        const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"), bytesReply(samplePackage())));

        const QList<WorkerMessage> messages = runWorker(install);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, 1003);
        QCOMPARE(messages[0].json,
                 (QJsonObject{{"code", -1},
                              {"error", QStringLiteral("创建安装目录失败")},
                              {"message", QStringLiteral("创建文件失败，请确认是否拥有管理员权限！")},
                              {"cause", QJsonObject{{"kind", "access-denied"},
                                                    {"folder", QDir::toNativeSeparators(install)}}}}));
        QCOMPARE(m_server.requests(QStringLiteral("/pkg/client.zip")).size(), 0);
        QCOMPARE(m_server.requests(kEventPath).size(), 0);
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(m_packageDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A folder that does not exist yet passes the check and is made by the
    // extraction; the check itself leaves nothing behind when the run
    // stops later.
    void installFolderCheckLeavesNothing()
    {
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"), {{"status", 404}, {"body", "missing"}}));
        const QString install = m_installDir->path() + QStringLiteral("/new/velmor/");
        const QList<WorkerMessage> messages = runWorker(install);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().id, 1002);
        QCOMPARE(m_server.requests(QStringLiteral("/pkg/client.zip")).size(), 1);
        QCOMPARE(QDir(m_installDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A run that installs: download progress, one 1003 per entry, and one
    // 1004 last, once the event report has ended, whatever the event
    // service did.
    void successfulRun_data()
    {
        QTest::addColumn<QJsonObject>("eventReply");
        QTest::addColumn<bool>("eventReachable");
        QTest::newRow("event service answers") << jsonReply("{}") << true;
        QTest::newRow("event service fails") << QJsonObject{{"status", 500}} << true;
        QTest::newRow("event service never answers")
            << QJsonObject{{"mode", "stall_before_headers"}, {"stall_seconds", 60}} << true;
        QTest::newRow("event service unreachable") << QJsonObject() << false;
    }

    void successfulRun()
    {
        QFETCH(QJsonObject, eventReply);
        QFETCH(bool, eventReachable);
        const QByteArray package = samplePackage();
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"), bytesReply(package)));
        if (eventReachable)
            QVERIFY(m_server.setRoute(kEventPath, eventReply));
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_packageDir->path(), 1000);
        if (!eventReachable)
            settings.eventHost = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        velmor::worker::setWorkerSettingsForTesting(settings);

        const QList<WorkerMessage> messages = runWorker();
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
        QVERIFY(messages.size() >= 5);
        int at = 0;
        while (at < messages.size() && messages[at].id == 1002) {
            QCOMPARE(messages[at].code(), 0);
            ++at;
        }
        QVERIFY(at > 0);
        QCOMPARE(messages[at - 1].recv(), qint64(package.size()));
        for (qint64 entry = 1; entry <= 3; ++entry, ++at) {
            QVERIFY(at < messages.size());
            QCOMPARE(messages[at].id, 1003);
            QCOMPARE(messages[at].code(), 0);
            QCOMPARE(messages[at].total(), qint64(3));
            QCOMPARE(messages[at].recv(), entry);
        }
        QCOMPARE(messages.size(), at + 1);
        QCOMPARE(messages[at].id, 1004);
        QCOMPARE(messages[at].text, QStringLiteral("{\n    \"code\": 0\n}\n"));

        QFile idFile(m_installDir->filePath(QStringLiteral("data/info.txt")));
        QVERIFY(idFile.open(QIODevice::ReadOnly));
        const QByteArray id = idFile.readAll();
        QCOMPARE(id.size(), 36);
        const QJsonArray events = m_server.requests(kEventPath);
        QCOMPARE(events.size(), eventReachable ? 1 : 0);
        if (eventReachable) {
            const QJsonObject body = QJsonDocument::fromJson(
                QByteArray::fromBase64(events[0].toObject().value("body").toString().toLatin1())).object();
            QCOMPARE(body.value("uuid").toString(), QString::fromLatin1(id));
        }
        QVERIFY(!QFile::exists(m_packageDir->filePath(QStringLiteral("client.zip"))));
    }

    // The event is posted only once the installation is committed: while
    // the service holds the request, the installation's journal is gone
    // and the id file is in place, so a run killed then has nothing to
    // roll back that was already reported.
    void eventPostedAfterCommit()
    {
        QVERIFY(m_server.setRoute(kUpdatePath, zipUrlReply(QStringLiteral("/pkg/client.zip"))));
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"), bytesReply(samplePackage())));
        QVERIFY(m_server.setRoute(kEventPath, {{"mode", "stall_before_headers"}, {"stall_seconds", 60}}));
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_packageDir->path(), 3000));

        KqInstallThread worker(m_installDir->path() + QLatin1Char('/'));
        worker.start(QThread::InheritPriority);
        const bool posted = QTest::qWaitFor([this] { return !m_server.requests(kEventPath).isEmpty(); }, 30000);
        const bool journalLeft = QFile::exists(m_installDir->filePath(QStringLiteral("velmor-install.journal")));
        const QByteArray id = fileContents(m_installDir->filePath(QStringLiteral("data/info.txt")));
        QVERIFY(worker.wait(60000));
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
        QVERIFY(posted);
        QVERIFY2(!journalLeft, "the event was posted before the installation was committed");
        QCOMPARE(id.size(), 36);
    }

private:
    QJsonObject zipUrlReply(const QString &path) const
    {
        return jsonReply("{\"zipUrl\":\"" + m_server.url(path).toUtf8() + "\"}");
    }

    // Starts a worker the way the window does and collects its messages on
    // this (the GUI) thread, in the order they were emitted.
    QList<WorkerMessage> runWorker(const QString &installPath = QString())
    {
        KqInstallThread worker(installPath.isEmpty() ? m_installDir->path() + QLatin1Char('/') : installPath);
        MessageLog log(&worker);
        worker.start(QThread::InheritPriority);
        if (!worker.wait(60000)) {
            qWarning("worker did not finish");
            return {};
        }
        QCoreApplication::processEvents(); // deliver the queued messages
        return log.messages;
    }

    HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_packageDir;
    QScopedPointer<QTemporaryDir> m_installDir;
    QString m_volume;
};

VELMOR_QTEST_MAIN_WITH_PRIVATE_MOUNTS(RunTest)
#include "tst_run.moc"
