// The install event: the id file in the install directory and the POST
// the event service receives.
#include "workertestsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegExp>
#include <QTcpServer>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {

const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
// Used with exactMatch, so the whole text has to fit: 8+4+4+4+12 = 32 lower-case hex digits and 4
// hyphens, 36 characters. Upper-case digits or surrounding braces fail.
const QRegExp kUuid(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The destructor stops the listening on return, so a
    // later connection to that number finds nobody there, though nothing reserves it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// One server and its routes live through the whole class, while install directory, worker settings
// and request record are renewed before each test. A test that changes the route of the event
// therefore has to put it back.
class EventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{\"code\":0}")));
    }

    void init()
    {
        // Deleting the previous QTemporaryDir removes its folder too, so each test and data row
        // starts without "data".
        m_install.reset(new QTemporaryDir);
        QVERIFY(m_install->isValid());
        // Also undoes the host and time-out that an earlier row may have set.
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_install->path()));
        QVERIFY(m_server.clearRequests());
    }

    void postsIdJustWritten()
    {
        QVERIFY(QDir(m_install->path()).mkdir(QStringLiteral("data")));
        const QString idPath = m_install->filePath(QStringLiteral("data/info.txt"));
        WorkerProbe worker(m_install->path() + QLatin1Char('/'));
        MessageLog log(&worker);
        // The event's date has whole seconds only, so the window gets a second of slack on both
        // sides.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        worker.ReportInstallEvent();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QCOMPARE(log.messages.size(), 0);

        // Exactly the 36 characters of the id: no braces, no line break.
        const QByteArray id = fileContents(idPath);
        QCOMPARE(id.size(), 36);
        QVERIFY2(kUuid.exactMatch(QString::fromLatin1(id)), id.constData());

        const QJsonArray requests = m_server.requests(kEventPath);
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests[0].toObject();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(requestHeader(request, "Content-Type"), QStringLiteral("application/json"));

        // Indented, keys in ascending order, "extra" a compact JSON text.
        const QByteArray body = QByteArray::fromBase64(request.value("body").toString().toLatin1());
        const QJsonObject event = QJsonDocument::fromJson(body).object();
        const QString extraText = event.value("extra").toString();
        // The date varies, so "extra" is taken from the body itself and its form is checked
        // separately below. Parsing removed its escapes; they are put back here, {"date":"…"}
        // becoming {\"date\":\"…\"}. The id comes from the file, so equality also proves that the
        // posted id is the stored one.
        const QByteArray expected = "{\n"
                                    "    \"event\": \"install\",\n"
                                    "    \"extra\": \"" + extraText.toUtf8().replace("\"", "\\\"") + "\",\n"
                                    "    \"platform\": \"windows\",\n"
                                    "    \"uuid\": \"" + id + "\"\n"
                                    "}\n";
        QCOMPARE(body, expected);
        QVERIFY2(QRegExp(QStringLiteral("\\{\"date\":\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\"\\}"))
                     .exactMatch(extraText), qPrintable(extraText));
        const QDateTime date = QDateTime::fromString(
            QJsonDocument::fromJson(extraText.toUtf8()).object().value("date").toString(),
            QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // The lower bound drops its milliseconds to match the text: 10:00:04.700 becomes
        // 10:00:04.000. The parsed date counts as local time, as do both bounds.
        QVERIFY(date >= before.addMSecs(-before.time().msec()) && date <= after);

        // A second report replaces the id with a new one, and posts that.
        worker.ReportInstallEvent();
        const QByteArray second = fileContents(idPath);
        // Appending instead of replacing would give 72.
        QCOMPARE(second.size(), 36);
        QVERIFY(second != id);
        // The record still holds the first report's request, so the new one is at index 1.
        const QJsonArray both = m_server.requests(kEventPath);
        QCOMPARE(both.size(), 2);
        const QJsonObject secondEvent = QJsonDocument::fromJson(
            QByteArray::fromBase64(both[1].toObject().value("body").toString().toLatin1())).object();
        QCOMPARE(secondEvent.value("uuid").toString(), QString::fromLatin1(second));
    }

    // Without the "data" folder of the package: no id file, no event.
    void noDataFolder()
    {
        WorkerProbe worker(m_install->path() + QLatin1Char('/'));
        worker.ReportInstallEvent();
        QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("data/info.txt"))));
        QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("data"))));
        // Counts requests for any path: without a stored id nothing is sent at all.
        QCOMPARE(m_server.requests().size(), 0);
    }

    // The report returns whatever the service does: nothing listening, a
    // server that never answers (bounded by the time-out), an error status.
    void unreachableOrFailingService_data()
    {
        // An empty host keeps the test server, and an empty reply keeps the route from
        // initTestCase.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("nothing listening")
            << QStringLiteral("127.0.0.1:%1").arg(closedPort()) << QJsonObject();
        // The 60 s stall far exceeds the 1000 ms time-out set in the test, so the time-out ends
        // the wait.
        QTest::newRow("never answers")
            << QString() << QJsonObject{{"mode", "stall_before_headers"}, {"stall_seconds", 60}};
        QTest::newRow("error status") << QString() << QJsonObject{{"status", 500}};
        QTest::newRow("untrusted certificate") << m_server.hostAndPort("unknownca") << QJsonObject();
    }

    void unreachableOrFailingService()
    {
        QFETCH(QString, host);
        QFETCH(QJsonObject, reply);
        if (!reply.isEmpty())
            QVERIFY(m_server.setRoute(kEventPath, reply));
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_install->path(), 1000);
        if (!host.isEmpty())
            settings.eventHost = host;
        velmor::worker::setWorkerSettingsForTesting(settings);

        QVERIFY(QDir(m_install->path()).mkdir(QStringLiteral("data")));
        WorkerProbe worker(m_install->path() + QLatin1Char('/'));
        MessageLog log(&worker);
        worker.ReportInstallEvent();
        // A failed post stays silent, and the id file is written all the same.
        QCOMPARE(log.messages.size(), 0);
        QCOMPARE(fileContents(m_install->filePath(QStringLiteral("data/info.txt"))).size(), 36);
        // init() does not reset routes; without this the stall or the 500 would answer later rows
        // as well.
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{\"code\":0}")));
    }

private:
    HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_install;
};

// Runs under a QCoreApplication, which gives the network code its event loop without needing a
// display.
QTEST_GUILESS_MAIN(EventTest)
#include "tst_event.moc"
