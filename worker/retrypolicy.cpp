#include "retrypolicy.h"
#include "stoprequest.h"

#include "failurecause.h"
#include "networkpresence.h"
#include "networkrequest.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

namespace velmor {
namespace worker {

bool isRetryable(QNetworkReply::NetworkError error, int httpStatus)
{
    // An answer says it all: the server is busy or broken for now (5xx,
    // 429), or the request itself is refused and will be again (other 4xx).
    if (httpStatus >= 400)
        return httpStatus == 429 || httpStatus >= 500;

    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the inactivity time-out
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProtocolFailure: // a body cut off mid-chunk
        return true;
    default:
        // TLS and certificate failures among them: the same certificate
        // comes back on the next attempt.
        return false;
    }
}

AttemptFailure attemptFailure(const QNetworkReply &reply)
{
    AttemptFailure failure;
    failure.error = replyErrorText(reply);
    failure.cause = networkFailureCause(reply);
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    failure.retryable = isRetryable(reply.error(), status);
    // Without any network another attempt cannot fare better.
    if (failure.cause.value(QStringLiteral("kind")).toString() == QLatin1String(kCauseNoConnection)
        && !machineHasNetwork())
        failure.retryable = false;
    failure.retryAfterMs = parseRetryAfter(reply.rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    return failure;
}

qint64 parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qulonglong seconds = text.toULongLong(&number);
    if (number)
        return qint64(qMin<qulonglong>(seconds, 365ULL * 24 * 3600)) * 1000;
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!date.isValid())
        return -1;
    return qMax<qint64>(0, now.msecsTo(date));
}

QString withAttempts(const QString &error, int attempts)
{
    return attempts > 1 ? error + QStringLiteral(" (%1 attempts)").arg(attempts) : error;
}

RetryPolicy::RetryPolicy(const RetrySettings &settings)
    : m_settings(settings)
{
    m_since.start();
}

qint64 RetryPolicy::nextDelayMs(const AttemptFailure &failure, bool madeProgress)
{
    if (madeProgress) {
        m_failuresInARow = 1;
        m_since.restart();
    } else {
        ++m_failuresInARow;
    }
    if (!failure.retryable || m_failuresInARow >= m_settings.maxAttempts)
        return -1;

    qint64 delay = backoffMs();
    if (failure.retryAfterMs >= 0)
        delay = qMax(delay, qMin(failure.retryAfterMs, m_settings.retryAfterCapMs));
    if (m_since.elapsed() + delay > m_settings.budgetMs)
        return -1; // the next attempt would start too late to be worth it
    return delay;
}

qint64 RetryPolicy::backoffMs() const
{
    qint64 delay = m_settings.firstDelayMs;
    for (int i = 1; i < m_failuresInARow && delay < m_settings.maxDelayMs; ++i)
        delay *= 2;
    delay = qMin(delay, m_settings.maxDelayMs);
    // Somewhere in the upper half, so that installers cut off together do
    // not all come back at the same moment.
    const qint64 half = delay / 2;
    return half + qint64(QRandomGenerator::global()->bounded(double(delay - half + 1)));
}

void waitOnThisThread(qint64 ms)
{
    if (stopRequested())
        return;
    QEventLoop loop;
    QTimer::singleShot(int(qMin<qint64>(ms, INT_MAX)), &loop, &QEventLoop::quit);
    // A cancel ends the wait too.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&loop] {
        if (stopRequested())
            loop.quit();
    });
    stopWatch.start(kStopPollMs);
    loop.exec();
}

} // namespace worker
} // namespace velmor
