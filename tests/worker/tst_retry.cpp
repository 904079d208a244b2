// A download over a bad network: transfers cut off and resumed where they
// stopped, servers that cannot resume, busy servers, and the failures that
// are never tried again; the update information's retries.
#include "workertestsupport.h"

#include <QCryptographicHash>
#include <QRegExp>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {

const QString kPackagePath = QStringLiteral("/dl/client.zip");
const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kDownloadFailed = QStringLiteral("下载文件失败，请确认网络正常！");
const QString kUpdateFailed = QStringLiteral("获取更新信息错误，请联系客服！");
constexpr int kPackageSize = 2 * 1024 * 1024 + 123;
// What the server may have sent that never reached the worker when a
// connection ends: one piece of its writes. A transfer that resumes where
// it stopped costs at most this per cut.
constexpr qint64 kInFlight = 256 * 1024;

qint64 sentInAll(const QJsonArray &requests)
{
    qint64 sent = 0;
    for (const QJsonValue &request : requests)
        sent += qint64(request.toObject().value(QStringLiteral("sent")).toDouble());
    return sent;
}

QJsonObject packageReply(const QByteArray &bytes, const QJsonArray &sequence = {})
{
    return {{QStringLiteral("body_b64"), QString::fromLatin1(bytes.toBase64())},
            {QStringLiteral("sequence"), sequence}};
}

QJsonObject cutAfter(qint64 bytes)
{
    return {{QStringLiteral("cut_after"), bytes}};
}

// The progress the window sees: "recv" never falls unless the package
// started over (at most `restarts` times), and the last report has it all.
void checkProgress(const MessageLog &log, qint64 size, int restarts)
{
    qint64 previous = 0;
    int falls = 0;
    for (const WorkerMessage &m : log.withId(1002)) {
        QCOMPARE(m.code(), 0);
        if (m.json.contains(QStringLiteral("attempt")))
            continue;
        if (m.recv() < previous)
            ++falls;
        previous = m.recv();
    }
    QVERIFY2(falls <= restarts, qPrintable(QStringLiteral("recv fell %1 times").arg(falls)));
    QCOMPARE(previous, size);
}

// The retry messages in order: each names the attempt that follows.
QList<int> retryAttempts(const MessageLog &log, int id)
{
    QList<int> attempts;
    for (const WorkerMessage &m : log.withId(id)) {
        if (m.json.contains(QStringLiteral("attempt"))) {
            attempts.append(m.json.value(QStringLiteral("attempt")).toInt());
            if (m.json.value(QStringLiteral("attempts")).toInt() != 5)
                attempts.append(-1);
        }
    }
    return attempts;
}

} // namespace

class RetryTest : public QObject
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
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_settings = settingsFor(m_server, m_dir->path(), 1000);
        velmor::worker::setWorkerSettingsForTesting(m_settings);
        QVERIFY(m_server.clearRequests());
    }

    // Cut off at several points, the transfer goes on where it stopped:
    // each later request asks for the rest of the file it began, the
    // package arrives whole (the worker's own digest check passes), and
    // the server sends hardly more than the package.
    void resumesWhereItStopped_data()
    {
        QTest::addColumn<QJsonArray>("sequence");
        QTest::addColumn<QJsonObject>("routeHeaders");
        QTest::addColumn<QString>("validator"); // "etag" or "last-modified"
        QTest::newRow("cut once, early") << QJsonArray{cutAfter(1000)} << QJsonObject() << "etag";
        QTest::newRow("cut at several points")
            << QJsonArray{cutAfter(300000), cutAfter(700000), cutAfter(1), cutAfter(500000)} << QJsonObject()
            << "etag";
        QTest::newRow("cut right after the headers")
            << QJsonArray{cutAfter(500000), cutAfter(0)} << QJsonObject() << "etag";
        QTest::newRow("reset before the headers, then cut")
            << QJsonArray{QJsonObject{{"mode", "reset_before_headers"}}, cutAfter(400000),
                          QJsonObject{{"mode", "reset_before_headers"}}}
            << QJsonObject() << "etag";
        QTest::newRow("stalled, the time-out ends it")
            << QJsonArray{QJsonObject{{"mode", "stall_mid_body"}, {"stall_seconds", 60}}} << QJsonObject()
            << "etag";
        QTest::newRow("busy in between")
            << QJsonArray{cutAfter(300000), QJsonObject{{"status", 503}, {"body_b64", "YnVzeQ=="}},
                          QJsonObject{{"status", 429}, {"body_b64", ""}, {"headers", QJsonObject{{"Retry-After", "0"}}}}}
            << QJsonObject() << "etag";
        QTest::newRow("weak ETag: the date is the validator")
            << QJsonArray{cutAfter(600000)} << QJsonObject{{"ETag", "W/\"weak\""}} << "last-modified";
    }

    void resumesWhereItStopped()
    {
        QFETCH(QJsonArray, sequence);
        QFETCH(QJsonObject, routeHeaders);
        QFETCH(QString, validator);
        const QByteArray package = randomBytes(kPackageSize, 1);
        QJsonObject route = packageReply(package, sequence);
        route.insert(QStringLiteral("headers"), routeHeaders);
        QVERIFY(m_server.setRoute(kPackagePath, route));
        downloadWhole(package, 0);
        if (QTest::currentTestFailed())
            return;

        const QJsonArray requests = m_server.requests(kPackagePath);
        QCOMPARE(requests.size(), sequence.size() + 1);
        const QJsonObject first = requests[0].toObject();
        QCOMPARE(requestHeader(first, "Range"), QString());
        QCOMPARE(requestHeader(first, "Accept-Encoding"), QStringLiteral("identity"));
        qint64 delivered = 0; // what the server had sent when each request came
        for (int i = 1; i < requests.size(); ++i) {
            const QJsonObject request = requests[i].toObject();
            const QJsonObject previous = requests[i - 1].toObject();
            if (previous.value("status").toInt() == 200 || previous.value("status").toInt() == 206)
                delivered += qint64(previous.value("sent").toDouble());
            if (delivered == 0) { // nothing to resume yet
                QCOMPARE(requestHeader(request, "Range"), QString());
                continue;
            }
            // The validator matched (the server honours the range only
            // then), and it is the kind expected.
            QCOMPARE(requestHeader(request, "Range"), QStringLiteral("bytes=%1-").arg(delivered));
            const QString condition = requestHeader(request, "If-Range");
            QVERIFY2(validator == QLatin1String("etag") ? condition.startsWith(QLatin1Char('"'))
                                                         : condition.endsWith(QLatin1String(" GMT")),
                     qPrintable(condition));
            const int status = request.value("status").toInt(); // 0: reset before any answer
            QVERIFY2(status == 206 || status == 0 || status == 503 || status == 429,
                     qPrintable(QString::number(status)));
        }
        const int resumes = requests.size() - 1;
        QVERIFY2(sentInAll(requests) <= package.size() + resumes * kInFlight,
                 qPrintable(QStringLiteral("%1 bytes sent").arg(sentInAll(requests))));

    }

    // A server that cannot continue the file: the package starts over from
    // its first byte, in the same file, and arrives whole.
    void startsOverWhenItCannotResume_data()
    {
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<bool>("secondAsksRange");
        const QByteArray v1 = randomBytes(kPackageSize, 1);
        const QByteArray v2 = randomBytes(kPackageSize - 1000, 2);

        QJsonObject ignores = packageReply(v1, {cutAfter(500000)});
        ignores.insert("ignore_range", true);
        QTest::newRow("ranges ignored") << ignores << v1 << 2 << true;

        QJsonObject changed = packageReply(v2);
        changed.insert("sequence", QJsonArray{QJsonObject{{"body_b64", QString::fromLatin1(v1.toBase64())},
                                                          {"cut_after", 500000}}});
        QTest::newRow("the file changed: If-Range fails") << changed << v2 << 2 << true;

        QJsonObject noValidators = packageReply(v1, {cutAfter(500000)});
        noValidators.insert("validators", false);
        QTest::newRow("no validator: never resumed") << noValidators << v1 << 2 << false;

        QTest::newRow("416 once")
            << packageReply(v1, {cutAfter(500000), QJsonObject{{"status", 416}}}) << v1 << 3 << true;
        QTest::newRow("a range that starts elsewhere, once")
            << packageReply(v1, {cutAfter(500000), QJsonObject{{"range_shift", -1000}}}) << v1 << 3 << true;
    }

    void startsOverWhenItCannotResume()
    {
        QFETCH(QJsonObject, route);
        QFETCH(QByteArray, expected);
        QFETCH(int, requestCount);
        QFETCH(bool, secondAsksRange);
        QVERIFY(m_server.setRoute(kPackagePath, route));
        downloadWhole(expected, 1);
        if (QTest::currentTestFailed())
            return;

        const QJsonArray requests = m_server.requests(kPackagePath);
        QCOMPARE(requests.size(), requestCount);
        QCOMPARE(requestHeader(requests[1].toObject(), "Range").isEmpty(), !secondAsksRange);
        QCOMPARE(requestHeader(requests.last().toObject(), "Range").isEmpty(), requestCount == 3 || !secondAsksRange);
    }

    // The second answer that does not fit the file ends the download.
    void misfitTwiceFails_data()
    {
        QTest::addColumn<QJsonObject>("misfit");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("416") << QJsonObject{{"status", 416}} << QStringLiteral("416");
        QTest::newRow("wrong start") << QJsonObject{{"range_shift", 7}} << QStringLiteral("bytes 400007-");
    }

    void misfitTwiceFails()
    {
        QFETCH(QJsonObject, misfit);
        QFETCH(QString, errorPart);
        const QByteArray package = randomBytes(kPackageSize, 1);
        QVERIFY(m_server.setRoute(kPackagePath,
                                  packageReply(package, {cutAfter(500000), misfit, cutAfter(400000), misfit})));
        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(kPackagePath)));
        const QList<WorkerMessage> failures = log.failures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].message(), kDownloadFailed);
        QVERIFY2(failures[0].error().contains(errorPart), qPrintable(failures[0].error()));
        QVERIFY2(failures[0].error().contains(QStringLiteral("(4 attempts)")), qPrintable(failures[0].error()));
        QCOMPARE(m_server.requests(kPackagePath).size(), 4);
        QCOMPARE(log.messages.last().code(), -1); // the failure ends the step's messages
    }

    // Failures another attempt cannot mend: one request, one failure
    // message, no retry announced.
    void neverRetried_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("404") << QJsonObject{{"status", 404}, {"body", "gone"}} << "good"
                             << QStringLiteral("server replied: Not Found");
        QTest::newRow("403") << QJsonObject{{"status", 403}} << "good" << QStringLiteral("server replied: Forbidden");
        QTest::newRow("400") << QJsonObject{{"status", 400}} << "good" << QStringLiteral("server replied: Bad Request");
        QTest::newRow("certificate for another host") << QJsonObject{{"size", 100}} << "wronghost" << QString();
        QTest::newRow("certificate from an unknown CA") << QJsonObject{{"size", 100}} << "unknownca" << QString();
    }

    void neverRetried()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, listener);
        QFETCH(QString, errorPart);
        QVERIFY(m_server.setRoute(kPackagePath, reply));
        QVERIFY(m_server.setRoute(kUpdatePath, reply));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(kPackagePath, listener)));
        m_settings.updateHost = m_server.hostAndPort(listener);
        velmor::worker::setWorkerSettingsForTesting(m_settings);
        QCOMPARE(worker.GetDownloadUrl(), QString());

        for (const int id : {1002, 1001}) {
            const QList<WorkerMessage> messages = log.withId(id);
            QCOMPARE(retryAttempts(log, id), QList<int>());
            QCOMPARE(messages.last().code(), -1);
            QVERIFY2(messages.last().error().contains(errorPart), qPrintable(messages.last().error()));
            QVERIFY(!messages.last().error().contains(QStringLiteral("attempts")));
        }
        // One request each, or one handshake each that failed (the server
        // may note the last failed handshake a moment after the worker
        // has seen it fail).
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 2, 5000);
        const QJsonArray requests = m_server.requests();
        for (const QJsonValue &request : requests)
            QCOMPARE(request.toObject().contains("tls_failure"), listener != QLatin1String("good"));
    }

    // A failure that lasts: five attempts, four announced waits, then the
    // step's own failure message naming the last cause and the attempts.
    // The network layer itself sends a request again, up to three times at
    // once, when its connection closes before any answer: an attempt of the
    // worker may then reach the server up to four times.
    void givesUpAfterTheLimit_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<int>("requestsPerAttempt");
        QTest::newRow("503 every time")
            << QJsonObject{{"status", 503}, {"body", "busy"}} << QStringLiteral("Service Unavailable") << 1;
        // Under Wine a reset can go unnoticed until the time-out.
        QTest::newRow("reset every time")
            << QJsonObject{{"mode", "reset_before_headers"}} << QStringLiteral("closed|no data received") << 4;
        QTest::newRow("cut at the same byte, ranges ignored")
            << QJsonObject{{"size", 100000}, {"cut_after", 5000}, {"ignore_range", true}}
            << QStringLiteral("closed") << 1;
    }

    void givesUpAfterTheLimit()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, errorPart);
        QFETCH(int, requestsPerAttempt);
        QVERIFY(m_server.setRoute(kPackagePath, reply));
        QVERIFY(m_server.setRoute(kUpdatePath, reply));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(kPackagePath)));
        QCOMPARE(worker.GetDownloadUrl(), QString());

        for (const int id : {1002, 1001}) {
            QCOMPARE(retryAttempts(log, id), (QList<int>{2, 3, 4, 5}));
            const WorkerMessage failure = log.withId(id).last();
            QCOMPARE(failure.code(), -1);
            QCOMPARE(failure.message(), id == 1002 ? kDownloadFailed : kUpdateFailed);
            QVERIFY2(failure.error().contains(QRegExp(errorPart)), qPrintable(failure.error()));
            QVERIFY2(failure.error().endsWith(QStringLiteral("(5 attempts)")), qPrintable(failure.error()));
        }
        QCOMPARE(log.failures().size(), 2);
        for (const QString &path : {kPackagePath, kUpdatePath}) {
            const int requests = m_server.requests(path).size();
            QVERIFY2(requests >= 5 && requests <= 5 * requestsPerAttempt, qPrintable(QString::number(requests)));
        }
    }

    // A server that stalls after every 100 KB: each attempt brings a
    // little more, too little to count as progress (a tenth of this
    // package, 300 KB), so the step gives up after five attempts with the
    // network message instead of going on for ever, and removes the file.
    void smallGainsGiveUp()
    {
        constexpr int kSize = 3 * 1024 * 1024;
        QVERIFY(m_server.setRoute(kPackagePath, {{"size", kSize}, {"cut_after", 100 * 1024}}));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QVERIFY(!worker.DownloadFile(m_server.url(kPackagePath)));
        QCOMPARE(retryAttempts(log, 1002), (QList<int>{2, 3, 4, 5}));
        const WorkerMessage failure = log.withId(1002).last();
        QCOMPARE(failure.message(), kDownloadFailed);
        QVERIFY2(failure.error().endsWith(QStringLiteral("(5 attempts)")), qPrintable(failure.error()));
        QCOMPARE(m_server.requests(kPackagePath).size(), 5);
        QVERIFY(!QFileInfo::exists(worker.m_strZipPath));
    }

    // A busy service: the update information comes on a later attempt.
    void updateInformationRetried_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("faults"); // in a row
        QTest::addColumn<QList<int>>("retries");
        QTest::newRow("503") << QJsonObject{{"status", 503}} << 2 << QList<int>{2, 3};
        QTest::newRow("429") << QJsonObject{{"status", 429}} << 2 << QList<int>{2, 3};
        // Where the network layer resends by itself (see above), some of
        // the four resets never reach the worker.
        QTest::newRow("reset before the headers")
            << QJsonObject{{"mode", "reset_before_headers"}} << 4 << QList<int>{2, 3, 4, 5};
        QTest::newRow("stalled before the headers")
            << QJsonObject{{"mode", "stall_before_headers"}, {"stall_seconds", 60}} << 1 << QList<int>{2};
    }

    void updateInformationRetried()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, faults);
        QFETCH(QList<int>, retries);
        const QString package = m_server.url(kPackagePath);
        QJsonObject reply = jsonReply("{\"zipUrl\":\"" + package.toUtf8() + "\"}");
        QJsonArray sequence;
        for (int i = 0; i < faults; ++i)
            sequence.append(fault);
        reply.insert("sequence", sequence);
        QVERIFY(m_server.setRoute(kUpdatePath, reply));

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        QCOMPARE(worker.GetDownloadUrl(), package);
        QCOMPARE(log.failures().size(), 0);
        // Each retry announced in order, one for each fault the worker saw.
        const QList<int> announced = retryAttempts(log, 1001);
        if (fault.value(QStringLiteral("mode")) == QLatin1String("reset_before_headers"))
            QVERIFY(!announced.isEmpty() && announced == retries.mid(0, announced.size()));
        else
            QCOMPARE(announced, retries);
        QCOMPARE(m_server.requests(kUpdatePath).size(), faults + 1);
        // The form the window reads.
        QCOMPARE(log.messages[0].text, QStringLiteral("{\n"
                                                      "    \"attempt\": 2,\n"
                                                      "    \"attempts\": 5,\n"
                                                      "    \"code\": 0\n"
                                                      "}\n"));
    }

    // The server's Retry-After is waited for, up to the cap.
    void retryAfter_data()
    {
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("capMs");
        QTest::addColumn<double>("leastGap"); // seconds between the two requests
        QTest::newRow("seconds") << QStringLiteral("1") << 5000 << 0.95;
        QTest::newRow("a date, 3 s from now") << QStringLiteral("date+3") << 5000 << 1.5;
        QTest::newRow("an hour, capped") << QStringLiteral("3600") << 300 << 0.29;
    }

    void retryAfter()
    {
        QFETCH(QString, retryAfter);
        QFETCH(int, capMs);
        QFETCH(double, leastGap);
        if (retryAfter == QLatin1String("date+3")) // whole seconds: 2 to 3 s from now
            retryAfter = QDateTime::currentDateTimeUtc().addSecs(3).toString(Qt::RFC2822Date);
        m_settings.retry.retryAfterCapMs = capMs;
        velmor::worker::setWorkerSettingsForTesting(m_settings);
        const QByteArray package = randomBytes(5000, 3);
        QVERIFY(m_server.setRoute(kPackagePath,
                                  packageReply(package, {QJsonObject{{"status", 503},
                                                                     {"headers", QJsonObject{{"Retry-After", retryAfter}}}}})));
        WorkerProbe worker(m_dir->path());
        QVERIFY(worker.DownloadFile(m_server.url(kPackagePath)));
        QCOMPARE(fileContents(worker.m_strZipPath), package);
        const QJsonArray requests = m_server.requests(kPackagePath);
        QCOMPARE(requests.size(), 2);
        const double gap = requests[1].toObject().value("time").toDouble() - requests[0].toObject().value("time").toDouble();
        QVERIFY2(gap >= leastGap, qPrintable(QString::number(gap)));
        QVERIFY2(gap < 60, qPrintable(QString::number(gap))); // the cap holds
    }

private:
    // Downloads the package route and checks that exactly `expected`
    // arrived (the worker's own digest check passing), with no failure,
    // and that each wait for a retry was announced.
    void downloadWhole(const QByteArray &expected, int restarts)
    {
        WorkerProbe worker(m_dir->path());
        worker.m_strZipSha256 =
            QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
        MessageLog log(&worker);
        QVERIFY(worker.DownloadFile(m_server.url(kPackagePath)));
        QCOMPARE(fileContents(worker.m_strZipPath), expected);
        QCOMPARE(log.failures().size(), 0);
        checkProgress(log, expected.size(), restarts);
        QVERIFY(!retryAttempts(log, 1002).isEmpty());
        QVERIFY(!retryAttempts(log, 1002).contains(-1));
    }

    HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_dir;
    velmor::worker::WorkerSettings m_settings;
};

QTEST_GUILESS_MAIN(RetryTest)
#include "tst_retry.moc"
