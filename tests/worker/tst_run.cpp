// Whole runs of the worker thread, as the window starts it: which messages
// arrive, in which order and in which form, and what is left on disk.
#include "workertestsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {
const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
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

    // A failed download ends the run: no extraction, no event, and what
    // arrived stays beside the installer.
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
        QFile package(m_packageDir->filePath(QStringLiteral("client.zip")));
        QVERIFY(package.open(QIODevice::ReadOnly));
        QCOMPARE(package.readAll(), QByteArray("missing"));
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

private:
    QJsonObject zipUrlReply(const QString &path) const
    {
        return jsonReply("{\"zipUrl\":\"" + m_server.url(path).toUtf8() + "\"}");
    }

    // Starts a worker the way the window does and collects its messages on
    // this (the GUI) thread, in the order they were emitted.
    QList<WorkerMessage> runWorker()
    {
        KqInstallThread worker(m_installDir->path() + QLatin1Char('/'));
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
};

QTEST_GUILESS_MAIN(RunTest)
#include "tst_run.moc"
