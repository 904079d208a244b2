// When a failed web request is worth another attempt, and how long to wait
// before it: exponential back-off with jitter, the server's Retry-After up
// to a cap, a bounded number of attempts and a bounded time for one step.
// Failures that another attempt cannot mend (other 4xx answers, TLS and
// certificate failures) end the step at once.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkReply>
#include <QString>

namespace velmor {
namespace worker {

struct RetrySettings
{
    int maxAttempts = 5;            // attempts in a row that bring nothing new
    qint64 budgetMs = 120 * 1000;   // how long a step may go on failing
    qint64 firstDelayMs = 1000;     // the first wait; it doubles after each failure
    qint64 maxDelayMs = 8000;       // ... up to this
    qint64 retryAfterCapMs = 30000; // the most of a server's Retry-After honoured
};

// What ended one attempt.
struct AttemptFailure
{
    QString error;            // the detail for the failure message
    QJsonObject cause;        // why, as the window explains it (failurecause.h)
    bool retryable = false;   // whether another attempt may succeed
    qint64 retryAfterMs = -1; // the server's Retry-After; -1 when it gave none
};

// Connection failures, resets, time-outs and answers 5xx or 429 are worth
// another attempt; httpStatus is 0 when no answer arrived.
bool isRetryable(QNetworkReply::NetworkError error, int httpStatus);

// The failure of a finished reply that reports an error.
AttemptFailure attemptFailure(const QNetworkReply &reply);

// Retry-After as delay seconds or an HTTP date, in milliseconds from now
// (0 for a date already past); -1 when absent or unreadable.
qint64 parseRetryAfter(const QByteArray &value, const QDateTime &now);

// "<error> (<n> attempts)" once more than one attempt was made.
QString withAttempts(const QString &error, int attempts);

// Counts the failed attempts of one step. An attempt that brought the step
// further than ever before (more of the package than any earlier attempt
// held) starts the count and the clock over: a download cut five times
// that moves on each time is not given up.
class RetryPolicy
{
public:
    explicit RetryPolicy(const RetrySettings &settings);

    // After a failed attempt: how long to wait before the next one, or -1
    // when the step is to give up.
    qint64 nextDelayMs(const AttemptFailure &failure, bool madeProgress);

    // The attempt that follows the last failure, counted as the policy
    // counts (1 is the first), and the most it allows in a row.
    int nextAttempt() const { return m_failuresInARow + 1; }
    int maxAttempts() const { return m_settings.maxAttempts; }

private:
    qint64 backoffMs() const;

    RetrySettings m_settings;
    int m_failuresInARow = 0;
    QElapsedTimer m_since; // the step's start or its last progress
};

// Waits on this thread's own event loop.
void waitOnThisThread(qint64 ms);

} // namespace worker
} // namespace velmor
