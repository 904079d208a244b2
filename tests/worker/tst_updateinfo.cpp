// The update-information request: what the reply makes of the package
// address and which message 1001, if any, is sent.
#include "workertestsupport.h"

#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using velmor::testing::HttpsTestServer;

namespace {
// Serves two ends of the test: the route that the server answers and the path that the logged
// request must show.
const QString kPath = QStringLiteral("/PC/velmor_updateInfo");
// Message 1001 is expected to carry this same text for the failures compared with it below; the
// particular cause is looked for in error().
const QString kFailed = QStringLiteral("获取更新信息错误，请联系客服！");

// The machine's proxy for the time of one test: the proxy environment
// variables on Linux; on Windows the user's Internet settings, in the
// binary form the system's web libraries read.
class SystemProxy
{
public:
    // Records in m_set whether the proxy could be put in place, since a constructor has no return
    // value; the test asks isSet() before it relies on the proxy.
    explicit SystemProxy(const QString &hostAndPort)
    {
#ifdef Q_OS_WIN
        const QByteArray server = hostAndPort.toLatin1();
        QByteArray settings;
        // Appends the four bytes of the value as they lie in memory, which on Windows is lowest
        // byte first: 2 becomes 02 00 00 00.
        auto dword = [&settings](quint32 value) { settings.append(reinterpret_cast<const char *>(&value), 4); };
        dword(0x46); // the settings format
        dword(1);    // change counter
        dword(0x2);  // a proxy server, nothing detected or scripted
        dword(quint32(server.size()));
        settings.append(server);
        dword(0); // no bypass list
        dword(0); // no configuration script
        settings.append(QByteArray(32, '\0'));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
            == ERROR_SUCCESS) {
            // m_set becomes true only if the key was opened and the value written; if either fails
            // it keeps its initial false.
            m_set = RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                                   reinterpret_cast<const BYTE *>(settings.constData()), DWORD(settings.size()))
                    == ERROR_SUCCESS;
            RegCloseKey(key);
        }
#else
        // The variable holds for the whole process, so it has to be removed again before another
        // test makes a request.
        qputenv("https_proxy", ("http://" + hostAndPort).toUtf8());
        m_set = true;
#endif
    }
    // Runs at the end of the scope, also when a failed check returns early from it, so the proxy
    // does not reach the tests that follow.
    ~SystemProxy()
    {
#ifdef Q_OS_WIN
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings");
#else
        clearProxyEnvironment();
#endif
    }
    bool isSet() const { return m_set; }

private:
#ifdef Q_OS_WIN
    // The constructor and the destructor share this key path, so that what is removed is the value
    // that was written.
    static constexpr const wchar_t *kConnections =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
#endif
    bool m_set = false;
};
} // namespace

// All tests share one server and one directory. Each sets its own reply for kPath, makes a worker,
// calls GetDownloadUrl() and then compares the returned address, the logged messages or the
// requests the server saw.
class UpdateInfoTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests; a failed check here keeps them all from running. The proxy
    // variables go first, so that a proxy configured on the machine cannot divert requests meant
    // for the local server.
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_dir.isValid());
    }

    // Runs before each test and each data row. It puts the standard settings back after a test
    // that changed the host, the pinned CA or the retries, and empties the request log so that
    // counts start at zero.
    void init()
    {
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_dir.path()));
        QVERIFY(m_server.clearRequests());
    }

    void replies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedError"); // empty: no message

        // The package address points at the test server itself, so an unwanted download of it
        // would appear among the requests counted in replies().
        const QString package = m_server.url(QStringLiteral("/pkg/client.zip"));
        QTest::newRow("valid address, extra members ignored")
            << jsonReply("{\"version\":\"9.9\",\"zipUrl\":\"" + package.toUtf8() + "\",\"code\":17}")
            << package << QString();
        QByteArray withNul = "{\"zipUrl\":\"" + package.toUtf8() + "\"}";
        // The NUL is appended as a single character, because a string literal passed as text would
        // end at it.
        withNul.append('\0').append("garbage");
        QTest::newRow("text after a NUL byte is not read") << bytesReply(withNul) << package << QString();
        // Two errors are told apart: a body that does not parse as JSON, and, in the rows from
        // "array" on, one that parses but offers no usable zipUrl string.
        QTest::newRow("empty body") << jsonReply("") << QString() << QStringLiteral("Json解析失败");
        QTest::newRow("not JSON") << jsonReply("<html>busy</html>") << QString() << QStringLiteral("Json解析失败");
        const QString missing = QStringLiteral("更新信息中没有安装包地址 (zipUrl)");
        QTest::newRow("array") << jsonReply("[\"https://a/b.zip\"]") << QString() << missing;
        // The member name is matched with its case: zipurl does not count as zipUrl.
        QTest::newRow("no zipUrl") << jsonReply("{\"zipurl\":\"https://a/b.zip\"}") << QString() << missing;
        QTest::newRow("zipUrl a number") << jsonReply("{\"zipUrl\":42}") << QString() << missing;
        QTest::newRow("zipUrl empty") << jsonReply("{\"zipUrl\":\"\"}") << QString() << missing;
        QTest::newRow("zipUrl null") << jsonReply("{\"zipUrl\":null}") << QString() << missing;
        const QString plain = m_server.url(QStringLiteral("/pkg/client.zip"), QStringLiteral("http"));
        QTest::newRow("zipUrl over plain http")
            << jsonReply("{\"zipUrl\":\"" + plain.toUtf8() + "\"}") << QString()
            << QStringLiteral("安装包地址不是 https 地址: ") + plain;
        QTest::newRow("zipUrl with another scheme")
            << jsonReply("{\"zipUrl\":\"file:///etc/passwd\"}") << QString()
            << QStringLiteral("安装包地址不是 https 地址: file:///etc/passwd");
        // With three slashes the scheme is https but the host is empty, so checking the scheme
        // alone would let this address through.
        QTest::newRow("zipUrl without a host")
            << jsonReply("{\"zipUrl\":\"https:///client.zip\"}") << QString()
            << QStringLiteral("安装包地址不是 https 地址: https:///client.zip");
    }

    void replies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedError);
        QVERIFY(m_server.setRoute(kPath, reply));

        WorkerProbe worker(m_dir.path());
        // The log is attached before the call, so that it holds what the worker sends during it.
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), expectedUrl);

        if (expectedError.isEmpty()) {
            QCOMPARE(log.messages.size(), 0);
        } else {
            // The size is checked first because a failed QCOMPARE leaves the function, which keeps
            // messages[0] from being read in an empty list.
            QCOMPARE(log.messages.size(), 1);
            QCOMPARE(log.messages[0].id, 1001);
            QCOMPARE(log.messages[0].code(), -1);
            QCOMPARE(log.messages[0].message(), kFailed);
            QCOMPARE(log.messages[0].error(), expectedError);
        }

        // One plain GET of the fixed path, and nothing fetched from the
        // address in the reply.
        const QJsonArray requests = m_server.requests();
        // Requests are counted for every path, not just kPath. One in total also shows that an
        // unusable body is not asked for again.
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests[0].toObject();
        QCOMPARE(request.value("listener").toString(), QStringLiteral("good"));
        QCOMPARE(request.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(request.value("path").toString(), kPath);
        QCOMPARE(request.value("body").toString(), QString());
    }

    void failures_data()
    {
        // The 404 and 500 bodies hold a valid address, so a worker that ignored the status would
        // return it and fail the comparison with an empty string.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("404") << jsonReply("{\"zipUrl\":\"https://a/b.zip\"}", 404)
                             << QStringLiteral("server replied: Not Found");
        QTest::newRow("500") << jsonReply("{\"zipUrl\":\"https://a/b.zip\"}", 500)
                             << QStringLiteral("server replied: Internal Server Error");
        QTest::newRow("closed before the body ends")
            << QJsonObject{{"body", "{\"zipUrl\":\"https://127.0.0.1/x.zip\"}"}, {"mode", "close_mid_body"}}
            << QStringLiteral("closed");
    }

    void failures()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, errorPart);
        QVERIFY(m_server.setRoute(kPath, reply));

        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), QString());
        // Announced retries (a busy server, a cut connection), then the
        // one failure.
        QCOMPARE(log.failures().size(), 1);
        // The failure must come last, after any retry announcements; nothing may follow it.
        const WorkerMessage &failure = log.messages.last();
        QCOMPARE(failure.id, 1001);
        QCOMPARE(failure.code(), -1);
        QCOMPARE(failure.message(), kFailed);
        QVERIFY2(failure.error().contains(errorPart), qPrintable(failure.error()));
    }

    // A redirect is an answer like any other: its (empty) body is judged,
    // and its target is never asked.
    void redirectNotFollowed()
    {
        // The target would give a valid address, so following the redirect would show twice: in
        // the returned URL and in the requests for /elsewhere.
        QVERIFY(m_server.setRoute(QStringLiteral("/elsewhere"),
                                  jsonReply("{\"zipUrl\":\"https://127.0.0.1/x.zip\"}")));
        QVERIFY(m_server.setRoute(kPath, {{"status", 302},
                                          {"headers", QJsonObject{{"Location", m_server.url("/elsewhere")}}}}));
        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), QString());
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].error(), QStringLiteral("Json解析失败"));
        QCOMPARE(m_server.requests(QStringLiteral("/elsewhere")).size(), 0);
    }

    void untrustedServers_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<bool>("pinOtherCa");
        QTest::newRow("certificate for another host") << QStringLiteral("wronghost") << false;
        QTest::newRow("certificate from an unknown CA") << QStringLiteral("unknownca") << false;
        // This row uses the same listener as the ordinary tests and changes only the pinned CA, so
        // the pinning alone must cause the refusal.
        QTest::newRow("trusted CA not among the pinned ones") << QStringLiteral("good") << true;
    }

    void untrustedServers()
    {
        QFETCH(QString, listener);
        QFETCH(bool, pinOtherCa);
        QVERIFY(m_server.setRoute(kPath, jsonReply("{\"zipUrl\":\"https://127.0.0.1/x.zip\"}")));
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir.path());
        // The changed settings are put in place before the worker is made, and init() replaces
        // them for the next row.
        settings.updateHost = m_server.hostAndPort(listener);
        if (pinOtherCa)
            settings.caBundlePem = m_server.otherCaPem();
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), QString());
        // Exactly one message also means that no retry is announced for a refused certificate,
        // unlike the cut connection in failures().
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].id, 1001);
        QCOMPARE(log.messages[0].code(), -1);
        QVERIFY(!log.messages[0].error().isEmpty());
        // The handshake failed: no request reached the server.
        QCOMPARE(m_server.requests(kPath).size(), 0);
    }

    void stalledServerTimesOut()
    {
        QVERIFY(m_server.setRoute(kPath, {{"mode", "stall_before_headers"}, {"stall_seconds", 60}}));
        // The time-out of 1000 ms is what the error reports as "1 s". The server stalls for 60
        // seconds, far longer, so the worker has to give up first.
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir.path(), 1000);
        settings.retry.maxAttempts = 1; // one time-out is enough here
        velmor::worker::setWorkerSettingsForTesting(settings);
        WorkerProbe worker(m_dir.path());
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), QString());
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].id, 1001);
        QCOMPARE(log.messages[0].message(), kFailed);
        QVERIFY2(log.messages[0].error().contains(QStringLiteral("no data received for 1 s")),
                 qPrintable(log.messages[0].error()));
    }

    void systemProxyIsUsed()
    {
        const QString package = m_server.url(QStringLiteral("/via/proxy.zip"));
        QVERIFY(m_server.setRoute(kPath, jsonReply("{\"zipUrl\":\"" + package.toUtf8() + "\"}")));
#ifdef Q_OS_WIN
        // Windows never sends a loopback address through a proxy: the
        // update host goes by its name here (the certificate has it too).
        const QString updateHost = QStringLiteral("localhost:%1").arg(m_server.port());
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir.path());
        settings.updateHost = updateHost;
        velmor::worker::setWorkerSettingsForTesting(settings);
#else
        const QString updateHost = m_server.hostAndPort();
#endif
        // Declared outside the block so that the result outlives the proxy, which is already gone
        // when the checks below run.
        QString url;
        {
            const SystemProxy proxy(m_server.hostAndPort(QStringLiteral("proxy")));
            QVERIFY(proxy.isSet());
            WorkerProbe worker(m_dir.path());
            url = worker.GetDownloadUrl();
        }
        QCOMPARE(url, package);

        const QJsonArray requests = m_server.requests();
        // The proxy is another listener of the same server, so its log shows both steps in order:
        // the CONNECT naming the update host and port, then the request for kPath sent through the
        // tunnel.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].toObject().value("method").toString(), QStringLiteral("CONNECT"));
        QCOMPARE(requests[0].toObject().value("path").toString(), updateHost);
        QCOMPARE(requests[1].toObject().value("path").toString(), kPath);
    }

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(UpdateInfoTest)
#include "tst_updateinfo.moc"
