// Reading the install worker's messages: one JSON object per message.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmor {
namespace ui {

struct WorkerResult
{
    int code = 0;        // 0 progress or success, non-zero failure
    QString message;     // sentence for the user
    QString error;       // the detail (technical text)
    QJsonObject cause;   // why it failed, when the worker knows (failurecause.h)
    qint64 total = 0;    // progress: bytes or entries in all
    qint64 received = 0; // progress: bytes or entries so far
    int attempt = 0;     // a retry: the attempt that follows (0: no retry)
    int attempts = 0;    // a retry: the most that will be made
};

// A text that is not a JSON object reads as an empty object; a missing or
// mistyped member takes its default. "code" is read as a 32-bit integer,
// "total" and "recv" as 64-bit integers, so packages of 2 GiB and more
// still show their progress.
WorkerResult parseWorkerResult(const QString &data);

// The bar value of a progress message: the download fills 0..50 (first
// half), the extraction 50..100. Nothing when the total is not a positive
// number; the result may lie outside 0..100 when more arrived than
// announced (the caller then leaves the bar as it is).
std::optional<int> progressValue(qint64 total, qint64 received, bool extraction);

// The progress label while the worker waits to try a request again.
QString retryText(int attempt, int attempts);

} // namespace ui
} // namespace velmor
