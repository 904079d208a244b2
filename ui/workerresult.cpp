#include "workerresult.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace velmor {
namespace ui {

namespace {

// A JSON number that is a whole number within the 64-bit range; anything
// else reads as 0.
qint64 wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < -9.2e18 || number > 9.2e18)
        return 0;
    return qint64(number);
}

} // namespace

WorkerResult parseWorkerResult(const QString &data)
{
    const QJsonObject object = QJsonDocument::fromJson(data.toUtf8()).object();
    WorkerResult result;
    result.code = object.value(QStringLiteral("code")).toInt();
    result.message = object.value(QStringLiteral("message")).toString();
    result.error = object.value(QStringLiteral("error")).toString();
    result.cause = object.value(QStringLiteral("cause")).toObject();
    result.total = wholeNumber(object.value(QStringLiteral("total")));
    result.received = wholeNumber(object.value(QStringLiteral("recv")));
    result.attempt = object.value(QStringLiteral("attempt")).toInt();
    result.attempts = object.value(QStringLiteral("attempts")).toInt();
    return result;
}

std::optional<int> progressValue(qint64 total, qint64 received, bool extraction)
{
    if (total <= 0)
        return std::nullopt;

    // Whole percent, truncated toward zero; exact in integers where the
    // product fits, otherwise through floating point. Far-off values are
    // kept within int: they are shown, never put in the bar.
    constexpr qint64 kLimit = 1000000;
    qint64 percent;
    if (received >= -(LLONG_MAX / 100) && received <= LLONG_MAX / 100) {
        percent = qBound<qint64>(-kLimit, received * 100 / total, kLimit);
    } else {
        const double exact = std::trunc(double(received) / double(total) * 100.0);
        percent = qint64(qBound(double(-kLimit), exact, double(kLimit)));
    }

    const int value = int(percent / 2);
    return extraction ? value + 50 : value;
}

QString retryText(int attempt, int attempts)
{
    return QStringLiteral("网络中断，正在重试（%1/%2）…").arg(attempt).arg(attempts);
}

} // namespace ui
} // namespace velmor
