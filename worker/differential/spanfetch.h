// Brings chosen byte spans of the package on the server into the package
// file, each at its own offset, with range requests: several ranges in one
// request where the server answers with "multipart/byteranges", one range
// a request where it answers a list of ranges with the whole file, and the
// retry policy of every download (a request that fails is tried again for
// what is still missing); a cancel stops it between requests (the wait
// for an answer ends at once, networkrequest.h). Once the first answer named the file (its strong
// ETag, else its Last-Modified), every later request carries it as
// If-Range: a file that changes in between is noticed, never mixed in.
#pragma once

#include "byteranges.h"
#include "retrypolicy.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velmor {
namespace worker {
class PackageFile;
}
namespace differential {

class SpanFetch
{
public:
    // fetched: the bytes of the spans that have arrived so far.
    using Progress = std::function<void(qint64 fetched)>;
    // A failed request is about to be tried again (attempt of attempts).
    using Retrying = std::function<void(int attempt, int attempts)>;

    SpanFetch(worker::PackageFile &file, qint64 packageSize, Progress progress, Retrying retrying);
    ~SpanFetch();
    SpanFetch(const SpanFetch &) = delete;
    SpanFetch &operator=(const SpanFetch &) = delete;

    enum class Result {
        Complete,    // every byte of the spans is in the file
        Unavailable, // the server cannot give them: why() says why
        WriteFailed, // the file could not be written: why()
        Cancelled,   // the user stopped the installation
    };
    Result fetch(const QUrl &url, const std::vector<ByteSpan> &spans);
    QString why() const { return m_why; }
    // Whether the server ever answered a list of ranges in one answer.
    bool usedMultipart() const { return m_usedMultipart; }
    int requests() const { return m_requests; }

private:
    enum class Attempt { Done, Retry, Again, Unavailable, WriteFailed };
    Attempt attempt(const QUrl &url, const std::vector<ByteSpan> &batch, worker::AttemptFailure *failure);
    bool write(qint64 position, const char *data, qint64 size);
    qint64 fetchedOf(const std::vector<ByteSpan> &spans) const;

    worker::PackageFile &m_file;
    qint64 m_packageSize;
    Progress m_progress;
    Retrying m_retrying;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    ByteCoverage m_coverage;
    QByteArray m_validator;
    bool m_singleRanges = false;
    bool m_usedMultipart = false;
    int m_requests = 0;
    QString m_why;
};

} // namespace differential
} // namespace velmor
