// Resuming a package transfer where it stopped (HTTP range requests): the
// validator that makes sure the rest belongs to the same file, and the
// server's account of which bytes a partial answer carries.
#pragma once

#include <QByteArray>

#include <optional>

namespace velmor {
namespace worker {

// What to send as If-Range: the answer's ETag when it is a strong one,
// else its Last-Modified date; empty when it has neither (the transfer
// then starts over instead of resuming).
QByteArray resumeValidator(const QByteArray &etag, const QByteArray &lastModified);

struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 completeLength = -1; // -1: the server does not know ("*")
};

// "bytes <first>-<last>/<complete or *>"; nothing when the text is not
// that or its numbers contradict each other.
std::optional<ContentRange> parseContentRange(const QByteArray &value);

} // namespace worker
} // namespace velmor
