// Why a step failed ("cause" beside "error" in the failure message), from
// real failures: error statuses, a connection closed or stalled, untrusted
// certificates, a refused connection against the local HTTPS server, a
// damaged package, a failed check. Run by isolated.sh inside network and
// mount namespaces of their own (VELMOR_ISOLATED set), it also meets a
// machine without a network and a full disk.
#include "failurecause.h"
#include "workertestsupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {

struct CauseProbe : WorkerProbe
{
    using WorkerProbe::WorkerProbe;
    using KqInstallThread::UnZipFile;
};

// The only failure message of a step, checked for its form.
QJsonObject onlyFailure(const MessageLog &log)
{
    const QList<WorkerMessage> failures = log.failures();
    if (failures.size() != 1) {
        qWarning("%d failure messages", int(failures.size()));
        return QJsonObject();
    }
    return failures[0].json;
}

QJsonObject causeOf(const QJsonObject &failure)
{
    return failure.value(QStringLiteral("cause")).toObject();
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class FailureCauseTest : public QObject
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
        QVERIFY(m_dir.isValid());
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_dir.path(), 1500));
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QJsonObject>("cause"); // empty: none

        const auto cause = [](const char *kind, const char *key = nullptr, const QJsonValue &value = {}) {
            QJsonObject object{{"kind", QString::fromLatin1(kind)}};
            if (key)
                object.insert(QString::fromLatin1(key), value);
            return object;
        };
        QTest::newRow("404") << QJsonObject{{"status", 404}, {"body", "gone"}} << "good"
                             << cause("http", "status", 404);
        QTest::newRow("503") << QJsonObject{{"status", 503}} << "good" << cause("http", "status", 503);
        QTest::newRow("closed mid-body") << QJsonObject{{"size", 600000}, {"mode", "close_mid_body"}} << "good"
                                         << cause("connection-lost");
        QTest::newRow("stalled, 1.5 s time-out")
            << QJsonObject{{"size", 600000}, {"mode", "stall_mid_body"}, {"stall_seconds", 30}} << "good"
            << cause("timeout", "seconds", 2);
        QTest::newRow("certificate for another host") << QJsonObject{{"size", 100}} << "wronghost"
                                                      << cause("certificate", "host", "127.0.0.1");
        QTest::newRow("certificate from an unknown CA") << QJsonObject{{"size", 100}} << "unknownca"
                                                        << cause("certificate", "host", "127.0.0.1");
    }

    void downloadFailures()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, listener);
        QFETCH(QJsonObject, cause);
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), reply));

        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"), listener)));
        const QJsonObject failure = onlyFailure(log);
        QCOMPARE(causeOf(failure), cause);
        // The technical text stays in "error".
        QVERIFY(!failure.value(QStringLiteral("error")).toString().isEmpty());
        QCOMPARE(failure.value(QStringLiteral("message")).toString(), QStringLiteral("下载文件失败，请确认网络正常！"));
    }

    void updateInformationRefused()
    {
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir.path(), 1500);
        settings.updateHost = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QVERIFY(worker.GetDownloadUrl().isEmpty());
        const QJsonObject failure = onlyFailure(log);
        QCOMPARE(causeOf(failure), (QJsonObject{{"kind", "connection-refused"}, {"host", "127.0.0.1"}}));
        QVERIFY(failure.value(QStringLiteral("error")).toString().contains(QStringLiteral("refused")));
    }

    void packageCheckFailed()
    {
        // The update information promises another package than is served.
        QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                                  jsonReply("{\"zipUrl\":\"" + m_server.url("/dl/client.zip").toUtf8()
                                            + "\",\"zipSha256\":\"" + QByteArray(64, '0') + "\"}")));
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), QJsonObject{{"size", 1000}}));
        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        const QString url = worker.GetDownloadUrl();
        QVERIFY(!url.isEmpty());
        QVERIFY(!worker.DownloadFile(url));
        QCOMPARE(causeOf(onlyFailure(log)), (QJsonObject{{"kind", "check-failed"}}));
    }

    void packageDamaged()
    {
        QFile notAZip(m_dir.filePath("client.zip"));
        QVERIFY(notAZip.open(QIODevice::WriteOnly));
        notAZip.write("this is no zip archive");
        notAZip.close();

        CauseProbe worker(m_dir.filePath("install") + '/');
        worker.m_strZipPath = notAZip.fileName();
        MessageLog log(&worker);
        QVERIFY(!worker.UnZipFile());
        QCOMPARE(causeOf(onlyFailure(log)), (QJsonObject{{"kind", "package-damaged"}}));
    }

    void failureOfNoKnownKind()
    {
        // A failure the window cannot explain carries no cause: its
        // "error" is what the user sees.
        const QJsonObject failure = QJsonDocument::fromJson(
            velmor::worker::failureMessageWithCause("m", "e", QJsonObject()).toUtf8()).object();
        QCOMPARE(failure, (QJsonObject{{"code", -1}, {"message", "m"}, {"error", "e"}}));
        QTemporaryDir room;
        QFile file(room.filePath("x"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(velmor::worker::writeFailureCause(file).isEmpty()); // a disk with room is not full
    }

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
};

// Inside namespaces of their own (isolated.sh): no route to anywhere but
// the loopback, and VELMOR_FULL_DISK a file system of 1 MiB.
class IsolatedFailureCauseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_dir.isValid());
    }

    void updateInformation_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QJsonObject>("cause");
        // Only the loopback is up: whatever the request, there is no
        // network, and it is said at once, without further attempts.
        QTest::newRow("no route") << "192.0.2.1" << QJsonObject{{"kind", "no-connection"}};
        QTest::newRow("no name look-up") << "update.velmor.invalid" << QJsonObject{{"kind", "no-connection"}};
    }

    void updateInformation()
    {
        QFETCH(QString, host);
        QFETCH(QJsonObject, cause);
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir.path(), 20000);
        settings.updateHost = host;
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QVERIFY(worker.GetDownloadUrl().isEmpty());
        QCOMPARE(causeOf(onlyFailure(log)), cause);
        for (const WorkerMessage &message : log.messages)
            QVERIFY2(!message.json.contains("attempt"), qPrintable(message.text));
    }

    void diskFull()
    {
        const QString full = qEnvironmentVariable("VELMOR_FULL_DISK");
        QVERIFY(QDir(full).exists());
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, full, 20000));
        QVERIFY(m_server.setRoute(QStringLiteral("/dl/client.zip"), QJsonObject{{"size", 4 * 1024 * 1024}}));

        WorkerProbe worker(full);
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(QStringLiteral("/dl/client.zip"))));
        const QJsonObject failure = onlyFailure(log);
        QCOMPARE(failure.value(QStringLiteral("message")).toString(), QStringLiteral("写入文件失败，请确认磁盘空间充足！"));
        QJsonObject cause = causeOf(failure);
        // What is left there, for the advice to name.
        const double free = cause.take("free").toDouble(-1);
        QVERIFY2(free >= 0 && free < 1024 * 1024, qPrintable(QString::number(free)));
        QCOMPARE(cause, (QJsonObject{{"kind", "disk-full"}, {"folder", QDir(full).absolutePath()}}));
    }

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VELMOR_ISOLATED")) {
        IsolatedFailureCauseTest test;
        return QTest::qExec(&test, argc, argv);
    }
    FailureCauseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failurecause.moc"
