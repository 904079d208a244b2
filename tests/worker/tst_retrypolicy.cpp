// The retry policy's decisions and the pieces of a resumed transfer that
// read the server's headers, without a network.
#include "rangeresume.h"
#include "retrypolicy.h"

#include <QtTest>

using namespace velmor::worker;

namespace {

// Checks three groups of functions by comparing return values: the choice of whether and when to
// try a failed transfer again, the parsing of the Retry-After and Content-Range headers, and the
// pick of a validator for resuming. The two helpers build the failures and settings that are fed
// to RetryPolicy. A policy keeps state from one nextDelayMs call to the next, so the order of
// calls inside a test is part of what it checks. In the results, -1 stands for "no further
// attempt" from the policy and for "no usable value" from the Retry-After parser.
AttemptFailure retryable(qint64 retryAfterMs = -1)
{
    AttemptFailure failure;
    failure.error = QStringLiteral("Connection closed");
    failure.retryable = true;
    // The default of -1 means the server named no wait, so the policy falls back on its own
    // back-off; 0 is a real value.
    failure.retryAfterMs = retryAfterMs;
    return failure;
}

// Sets only the two delays. The other fields keep their defaults, and the tests that expect the
// fifth failure to end the run rely on the default attempt limit.
RetrySettings settings(qint64 firstDelayMs, qint64 maxDelayMs)
{
    RetrySettings s;
    s.firstDelayMs = firstDelayMs;
    s.maxDelayMs = maxDelayMs;
    return s;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a matching _data slot runs once per row,
// and QFETCH finds the values by column name and type, so both must agree with addColumn.
class RetryPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void whatIsRetried_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("503") << QNetworkReply::ServiceUnavailableError << 503 << true;
        QTest::newRow("500") << QNetworkReply::InternalServerError << 500 << true;
        QTest::newRow("504") << QNetworkReply::UnknownServerError << 504 << true;
        // Qt gives 429, 408 and 416 the same error code here, yet only 429 is retried, so the
        // decision must look at the status as well.
        QTest::newRow("429") << QNetworkReply::UnknownContentError << 429 << true;
        QTest::newRow("404") << QNetworkReply::ContentNotFoundError << 404 << false;
        QTest::newRow("403") << QNetworkReply::ContentAccessDenied << 403 << false;
        QTest::newRow("408 is another 4xx") << QNetworkReply::UnknownContentError << 408 << false;
        QTest::newRow("416") << QNetworkReply::UnknownContentError << 416 << false;
        // Status 0 stands for a failure without an HTTP status; from here on the network error
        // alone decides.
        QTest::newRow("reset") << QNetworkReply::RemoteHostClosedError << 0 << true;
        QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << 0 << true;
        QTest::newRow("no such host") << QNetworkReply::HostNotFoundError << 0 << true;
        // Qt also uses this code for a transfer that was aborted, so the policy cannot tell a
        // time-out from a deliberate cancel by the code.
        QTest::newRow("idle time-out") << QNetworkReply::OperationCanceledError << 0 << true;
        QTest::newRow("cut mid-chunk") << QNetworkReply::ProtocolFailure << 0 << true;
        QTest::newRow("proxy closed") << QNetworkReply::ProxyConnectionClosedError << 0 << true;
        // This row and the next two are failures that the same request would be expected to meet
        // again, so waiting gains nothing.
        QTest::newRow("TLS or certificate") << QNetworkReply::SslHandshakeFailedError << 0 << false;
        QTest::newRow("proxy wants a password") << QNetworkReply::ProxyAuthenticationRequiredError << 0 << false;
        QTest::newRow("unknown scheme") << QNetworkReply::ProtocolUnknownError << 0 << false;
    }

    void whatIsRetried()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, status);
        QFETCH(bool, expected);
        QCOMPARE(isRetryable(error, status), expected);
    }

    void retryAfterHeader_data()
    {
        // A fixed UTC time is handed to the parser, so the date rows depend neither on the clock
        // nor on the local time zone.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("seconds") << QByteArray("120") << now << qint64(120000);
        QTest::newRow("seconds with blanks") << QByteArray(" 5 ") << now << qint64(5000);
        QTest::newRow("zero") << QByteArray("0") << now << qint64(0);
        QTest::newRow("an HTTP date") << QByteArray("Sun, 01 Mar 2026 10:00:30 GMT") << now << qint64(30000);
        QTest::newRow("a date gone by") << QByteArray("Sun, 01 Mar 2026 09:00:00 GMT") << now << qint64(0);
        // In milliseconds this number would overflow qint64; the result is held at 365 days,
        // 31536000000 ms.
        QTest::newRow("absurdly far") << QByteArray("99999999999999999") << now << qint64(365LL * 24 * 3600 * 1000);
        // Unlike a date gone by, which gives 0, a negative number counts as no value at all and
        // gives -1.
        QTest::newRow("negative") << QByteArray("-5") << now << qint64(-1);
        QTest::newRow("none") << QByteArray() << now << qint64(-1);
        QTest::newRow("rubbish") << QByteArray("soon") << now << qint64(-1);
    }

    void retryAfterHeader()
    {
        QFETCH(QByteArray, value);
        QFETCH(QDateTime, now);
        QFETCH(qint64, expected);
        QCOMPARE(parseRetryAfter(value, now), expected);
    }

    // 1, 2, 4, 8, 8 ... each somewhere in its upper half; the fifth
    // failure in a row ends it.
    void backoffDoublesWithJitter()
    {
        // The delay is random within its range, so a single run could miss a wrong bound; each run
        // starts with a fresh policy.
        for (int run = 0; run < 50; ++run) {
            RetryPolicy policy(settings(1000, 8000));
            qint64 ceiling = 1000;
            for (int failure = 1; failure <= 4; ++failure) {
                QCOMPARE(policy.nextAttempt(), failure);
                const qint64 delay = policy.nextDelayMs(retryable(), false);
                // With the ceilings 1000, 2000, 4000 and 8000, the accepted ranges are 500-1000,
                // 1000-2000, 2000-4000 and 4000-8000.
                QVERIFY2(delay >= ceiling / 2 && delay <= ceiling, qPrintable(QString::number(delay)));
                QCOMPARE(policy.nextAttempt(), failure + 1);
                ceiling = qMin<qint64>(ceiling * 2, 8000);
            }
            QCOMPARE(policy.nextDelayMs(retryable(), false), qint64(-1));
        }
        RetrySettings many = settings(1000, 8000);
        // A higher limit lets a sixth failure still get a delay. Plain doubling would put its
        // ceiling at 32000, but the cap keeps it at 8000.
        many.maxAttempts = 8;
        RetryPolicy policy(many);
        for (int failure = 1; failure <= 5; ++failure)
            policy.nextDelayMs(retryable(), false);
        QVERIFY(policy.nextDelayMs(retryable(), false) >= 4000); // stays at the ceiling
    }

    void notRetryableEndsAtOnce()
    {
        RetryPolicy policy(settings(10, 80));
        AttemptFailure failure = retryable();
        failure.retryable = false;
        // Progress is passed as true to show that it does not rescue a failure that is not
        // retryable.
        QCOMPARE(policy.nextDelayMs(failure, true), qint64(-1));
    }

    // An attempt that got further starts the count over: it is the first
    // of a new run of failures.
    void progressStartsTheCountOver()
    {
        RetryPolicy policy(settings(10, 80));
        for (int i = 0; i < 20; ++i) {
            const qint64 delay = policy.nextDelayMs(retryable(), true);
            QVERIFY(delay >= 5 && delay <= 10);
            // The failure just reported counts as attempt 1 of the new run, so the next one is 2,
            // not 1.
            QCOMPARE(policy.nextAttempt(), 2);
        }
        // These failures bring no progress and raise the next attempt from 2 to 5; one more uses
        // up the limit.
        for (int i = 0; i < 3; ++i)
            QVERIFY(policy.nextDelayMs(retryable(), false) >= 0);
        QCOMPARE(policy.nextAttempt(), 5);
        QCOMPARE(policy.nextDelayMs(retryable(), false), qint64(-1));
    }

    void retryAfterHonouredUpToTheCap()
    {
        RetrySettings s = settings(10, 80);
        s.retryAfterCapMs = 30000;
        RetryPolicy policy(s);
        // The server's 4000 ms wins although the back-off may not exceed 80 ms: its wait is
        // bounded by retryAfterCapMs instead.
        QCOMPARE(policy.nextDelayMs(retryable(4000), false), qint64(4000));
        QCOMPARE(policy.nextDelayMs(retryable(3600 * 1000), false), qint64(30000));
        const qint64 shorter = policy.nextDelayMs(retryable(0), false); // never below the back-off
        // Third failure: the ceiling has doubled from 10 to 40, so the delay lies in 20-40 even
        // though the server asked for 0.
        QVERIFY(shorter >= 20 && shorter <= 40);
    }

    // No wait that would end past the step's time budget.
    void budgetEndsIt()
    {
        RetrySettings s = settings(1000, 8000);
        s.budgetMs = 2500;
        RetryPolicy policy(s);
        QVERIFY(policy.nextDelayMs(retryable(), false) <= 1000);
        // A wait of 3000 ms cannot fit into a budget of 2500 ms, so the policy gives up rather
        // than shortening it.
        QCOMPARE(policy.nextDelayMs(retryable(3000), false), qint64(-1));
        QVERIFY(policy.nextDelayMs(retryable(), true) >= 0); // progress: a new budget
    }

    void attemptsNamedInTheError()
    {
        // A single attempt leaves the text unchanged; the count is added only when there were
        // retries.
        QCOMPARE(withAttempts(QStringLiteral("Connection closed"), 1), QStringLiteral("Connection closed"));
        QCOMPARE(withAttempts(QStringLiteral("Connection closed"), 5), QStringLiteral("Connection closed (5 attempts)"));
    }

    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("complete");
        QTest::newRow("plain") << QByteArray("bytes 100-199/200") << true << qint64(100) << qint64(199) << qint64(200);
        // An unknown complete length is still a valid range and is reported as -1.
        QTest::newRow("length unknown") << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
        QTest::newRow("blanks") << QByteArray(" bytes  5-6/10 ") << true << qint64(5) << qint64(6) << qint64(10);
        QTest::newRow("unsatisfied") << QByteArray("bytes */200") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("last before first") << QByteArray("bytes 9-5/10") << false << qint64(0) << qint64(0) << qint64(0);
        // The last position is inclusive, so a length of 10 allows 9 at most.
        QTest::newRow("past the end") << QByteArray("bytes 5-10/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("other unit") << QByteArray("items 0-1/2") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("sign") << QByteArray("bytes -1-5/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("too big") << QByteArray("bytes 0-1/99999999999999999999") << false << qint64(0) << qint64(0)
                                 << qint64(0);
        QTest::newRow("missing") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
    }

    void contentRange()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const std::optional<ContentRange> range = parseContentRange(value);
        // QCOMPARE leaves the function on a mismatch, so the range is never read below when it is
        // empty.
        QCOMPARE(range.has_value(), valid);
        // The zeros in the rows for invalid values are only fillers and are not compared.
        if (!valid)
            return;
        QTEST(range->first, "first");
        QTEST(range->last, "last");
        QTEST(range->completeLength, "complete");
    }

    void validator_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray date("Thu, 01 Jan 2026 00:00:00 GMT");
        QTest::newRow("strong ETag") << QByteArray("\"abc\"") << date << QByteArray("\"abc\"");
        // A weak ETag does not promise identical bytes, which joining two parts of a file needs,
        // so the date is used instead.
        QTest::newRow("weak ETag: the date") << QByteArray("W/\"abc\"") << date << date;
        QTest::newRow("no ETag: the date") << QByteArray() << date << date;
        QTest::newRow("unquoted ETag: the date") << QByteArray("abc") << date << date;
        // An empty result means there is nothing to tie a resumed request to the earlier reply.
        QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
    }

    void validator()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QTEST(resumeValidator(etag, lastModified), "expected");
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RetryPolicyTest)
#include "tst_retrypolicy.moc"
