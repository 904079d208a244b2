/*
 * Fills a package file with chosen byte spans taken from a server by HTTP range requests. fetch()
 * compares the wanted spans with m_coverage, hands a batch of the gaps to attempt(), and goes
 * round until no gap is left or an outcome ends it. attempt() sends one request and passes the
 * body to write() while it arrives; write() alone adds to m_coverage, so a transfer that breaks
 * off still counts for what reached the file. m_coverage, m_validator and m_singleRanges outlast a
 * single request, so each round builds on what earlier answers delivered and revealed.
 */
#include "spanfetch.h"

#include "debuglog.h"
#include "networkrequest.h"
#include "packagefile.h"
#include "rangeresume.h"
#include "stoprequest.h"
#include "workersettings.h"

#include "platform/file.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace velmor {
namespace differential {

using worker::AttemptFailure;

namespace {

// Ranges asked for in one request: short enough for any server's header
// limit (about 20 bytes each), long enough that a release of a few
// hundred changed files takes a handful of requests.
constexpr std::size_t kRangesPerRequest = 128;
// Caps what the reply holds unread: once it is full, Qt takes no more from the socket until
// drain() reads.
constexpr qint64 kReplyBufferLimit = 8 * 1024 * 1024;

QString statusText(const QNetworkReply &reply)
{
    return QStringLiteral("%1 %2")
        .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
        .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

} // namespace

// Only a reference to file is kept, so the file must outlive this object and stay open while
// fetch() runs.
SpanFetch::SpanFetch(worker::PackageFile &file, qint64 packageSize, Progress progress, Retrying retrying)
    : m_file(file)
    , m_packageSize(packageSize)
    , m_progress(std::move(progress))
    , m_retrying(std::move(retrying))
    , m_manager(worker::createNetworkManager())
{
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
SpanFetch::~SpanFetch() = default;

// Counts each span's size less its gaps: a span of 100 bytes with 30 missing adds 70. Spans that
// overlap would have their common bytes counted once for each.
qint64 SpanFetch::fetchedOf(const std::vector<ByteSpan> &spans) const
{
    qint64 fetched = 0;
    for (const ByteSpan &span : spans) {
        qint64 missing = 0;
        for (const ByteSpan &gap : m_coverage.missing(span))
            missing += gap.size();
        fetched += span.size() - missing;
    }
    return fetched;
}

// The retry policy starts afresh with each call, but the coverage stays, so a later call asks only
// for what is still missing. why() belongs to the result only after Unavailable or WriteFailed; it
// is not cleared on success.
SpanFetch::Result SpanFetch::fetch(const QUrl &url, const std::vector<ByteSpan> &spans)
{
    worker::RetryPolicy policy(worker::workerSettings().retry);
    for (;;) {
        if (worker::stopRequested())
            return Result::Cancelled;
        std::vector<ByteSpan> missing;
        for (const ByteSpan &span : spans) {
            for (const ByteSpan &gap : m_coverage.missing(span))
                missing.push_back(gap);
        }
        if (missing.empty())
            return Result::Complete;
        // With 300 gaps and complete answers, the requests ask for 128, 128 and 44 ranges; once
        // m_singleRanges is set, each asks for one.
        const std::size_t take = m_singleRanges ? 1 : std::min(missing.size(), kRangesPerRequest);
        const std::vector<ByteSpan> batch(missing.begin(), missing.begin() + std::ptrdiff_t(take));

        const qint64 before = fetchedOf(spans);
        AttemptFailure failure;
        const Attempt outcome = attempt(url, batch, &failure);
        const qint64 after = fetchedOf(spans);
        // Tested before the outcome, so that a wait cut short by a cancel is not reported or
        // retried as a failed request.
        if (worker::stopRequested())
            return Result::Cancelled;
        if (after != before)
            m_progress(after);
        switch (outcome) {
        // Done means the answer arrived whole, not that it covered the batch. Ranges the server
        // left out show up as gaps in the next round.
        case Attempt::Done:
            if (after == before) {
                // An answer that held none of what was asked would be
                // asked again for ever.
                m_why = QStringLiteral("the server's range answer held none of the bytes asked for");
                return Result::Unavailable;
            }
            continue;
        // Happens at most once per object: attempt() has set m_singleRanges by then, and a further
        // 200 gives Unavailable. No delay or retry is spent on it.
        case Attempt::Again:
            continue;
        case Attempt::Unavailable:
            return Result::Unavailable;
        case Attempt::WriteFailed:
            return Result::WriteFailed;
        case Attempt::Retry:
            break;
        }
        const qint64 delay = policy.nextDelayMs(failure, after > before);
        if (delay < 0) {
            m_why = QStringLiteral("range request failed: %1").arg(failure.error);
            return Result::Unavailable;
        }
        VELMOR_LOG << failure.error << "attempt" << policy.nextAttempt() << "in" << delay << "ms";
        m_retrying(policy.nextAttempt(), policy.maxAttempts());
        // A stop requested during the wait is caught at the top of the loop, before another
        // request goes out.
        worker::waitOnThisThread(delay);
    }
}

// Seeks once; the pieces then follow each other from the file position the previous write left.
bool SpanFetch::write(qint64 position, const char *data, qint64 size)
{
    if (!platform::seekFile(m_file.handle(), position, platform::SeekOrigin::Begin, nullptr))
        return false;
    while (size > 0) {
        // The write call takes a 32-bit count, so large blocks are split: 2.5 GiB would go out as
        // 1, 1 and 0.5 GiB.
        const auto piece = static_cast<std::uint32_t>(qMin<qint64>(size, 1 << 30));
        if (!platform::writeFile(m_file.handle(), data, piece))
            return false;
        // Recorded only after the piece is written, so after a failure the earlier pieces count
        // and the rest stays missing.
        m_coverage.add(position, position + piece);
        position += piece;
        data += piece;
        size -= piece;
    }
    return true;
}

// Whenever Retry is returned, failure has been filled in; fetch() reads it in no other case.
SpanFetch::Attempt SpanFetch::attempt(const QUrl &url, const std::vector<ByteSpan> &batch, AttemptFailure *failure)
{
    ++m_requests;
    QNetworkRequest request = worker::createRequest(url);
    // Offsets must count the package's own bytes, not those of a compressed form. Setting this
    // header also keeps Qt from asking for gzip and unpacking it unasked.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Range", rangeHeader(batch));
    if (!m_validator.isEmpty())
        request.setRawHeader("If-Range", m_validator);
    const std::unique_ptr<QNetworkReply> owned(m_manager->get(request));
    QNetworkReply *reply = owned.get();
    reply->setReadBufferSize(kReplyBufferLimit);

    // Undecided lasts until decide() has seen the status and headers; Discard means the rest of
    // the body is read and dropped.
    enum class Sink { Undecided, Single, Multipart, Discard };
    Sink sink = Sink::Undecided;
    std::unique_ptr<MultipartByteRanges> parts;
    qint64 singleAt = 0, singleEnd = 0;
    Attempt verdict = Attempt::Done;
    bool stopped = false; // we ended the transfer ourselves
    QByteArray block(64 * 1024, Qt::Uninitialized);

    const auto stop = [&](Attempt why, const QString &text) {
        verdict = why;
        if (why == Attempt::Unavailable || why == Attempt::WriteFailed)
            m_why = text;
        sink = Sink::Discard;
        stopped = true;
        // Queued because stop() runs inside the reply's own signals, and abort() emits finished()
        // at once, which would enter drain() again from within itself.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto decide = [&]() {
        if (sink != Sink::Undecided)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            // The whole file: ranges ignored, a list of them refused, or
            // (If-Range) the file is no longer the one the first answer
            // named.
            const QByteArray validator =
                worker::resumeValidator(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"));
            if (!m_validator.isEmpty() && validator != m_validator) {
                stop(Attempt::Unavailable, QStringLiteral("the package changed on the server (If-Range answered 200)"));
                return;
            }
            // A 200 is final only when a single range was asked for. After a list it may just mean
            // that lists are not supported, so the gaps are tried one by one.
            if (batch.size() > 1 && !m_singleRanges) {
                VELMOR_LOG << "the server answers a list of ranges with the whole file; asking one range at a time";
                m_singleRanges = true;
                stop(Attempt::Again, QString());
            } else {
                stop(Attempt::Unavailable, QStringLiteral("the server ignores range requests (200)"));
            }
            return;
        }
        if (status != 206) {
            // Busy or broken for now (5xx, 429): tried again once finished;
            // any other answer will not change.
            if (!worker::isRetryable(QNetworkReply::NoError, status))
                stop(Attempt::Unavailable, QStringLiteral("the server answered a range request with %1").arg(statusText(*reply)));
            else
                sink = Sink::Discard;
            return;
        }
        const QByteArray tag = reply->rawHeader("ETag").trimmed();
        const QByteArray validator = worker::resumeValidator(tag, reply->rawHeader("Last-Modified"));
        // Only a strong ETag starts with a quote; when m_validator holds a date there is no tag to
        // compare. An answer without an ETag is let through.
        if (!m_validator.isEmpty() && m_validator.startsWith('"') && !tag.isEmpty() && tag != m_validator) {
            stop(Attempt::Unavailable, QStringLiteral("the package changed on the server (ETag %1, then %2)")
                                           .arg(QString::fromLatin1(m_validator), QString::fromLatin1(tag)));
            return;
        }
        if (m_validator.isEmpty())
            m_validator = validator;
        const QByteArray boundary = multipartBoundary(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (!boundary.isEmpty()) {
            sink = Sink::Multipart;
            m_usedMultipart = true;
            parts = std::make_unique<MultipartByteRanges>(boundary, m_packageSize);
            return;
        }
        const auto range = worker::parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->completeLength != m_packageSize) {
            stop(Attempt::Unavailable, QStringLiteral("the server's Content-Range \"%1\" is not of a package of %2 bytes")
                                           .arg(QString::fromLatin1(reply->rawHeader("Content-Range")))
                                           .arg(m_packageSize));
            return;
        }
        // The bytes go where Content-Range says, not where the request asked. Its last position is
        // inclusive: "bytes 100-199/5000" gives singleAt 100 and singleEnd 200.
        sink = Sink::Single;
        singleAt = range->first;
        singleEnd = range->last + 1;
    };
    // Runs on readyRead and again on finished, which picks up what is still buffered. A stop()
    // inside the loop changes sink and so ends it.
    const auto drain = [&]() {
        decide();
        while (sink == Sink::Single || sink == Sink::Multipart) {
            const qint64 got = reply->read(block.data(), block.size());
            if (got <= 0)
                break;
            if (sink == Sink::Single) {
                // Checked before writing: with singleAt 190, singleEnd 200 and 20 bytes read, none
                // of the 20 reaches the file.
                if (singleAt + got > singleEnd) {
                    stop(Attempt::Unavailable, QStringLiteral("the server sent more than its Content-Range"));
                    break;
                }
                if (!write(singleAt, block.constData(), got)) {
                    stop(Attempt::WriteFailed, qt_error_string(platform::lastFileError()));
                    break;
                }
                singleAt += got;
                continue;
            }
            // The callback returns false both for a part beyond the package's end and for a failed
            // write; this flag tells them apart and has to be tested before fed.
            bool writeFailed = false;
            const bool fed = parts->feed(block.constData(), got, [&](qint64 position, const char *data, qint64 size) {
                if (position + size > m_packageSize)
                    return false;
                writeFailed = !write(position, data, size);
                return !writeFailed;
            });
            if (writeFailed) {
                stop(Attempt::WriteFailed, qt_error_string(platform::lastFileError()));
                break;
            }
            if (!fed) {
                stop(Attempt::Unavailable, QStringLiteral("the server's multipart answer is not readable: %1")
                                               .arg(QString::fromLatin1(parts->error())));
                break;
            }
        }
        // Unread data would fill the limited buffer and stall the transfer before it finishes. An
        // aborted reply is already closed, hence isOpen().
        if (sink == Sink::Discard && reply->isOpen())
            reply->readAll();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, decide, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::finished, reply, drain, Qt::DirectConnection);
    worker::waitForReply(*m_manager, *reply);
    // The reply is destroyed after the locals declared below it, which the slots capture by
    // reference, so no signal may reach them from here on.
    reply->disconnect();

    // Comes before the error check, since our own abort() also shows up as a network error.
    if (stopped)
        return verdict;
    if (reply->error() != QNetworkReply::NoError || sink == Sink::Discard) {
        *failure = worker::attemptFailure(*reply);
        // A status worth retrying for which Qt reported no error: the failure text and the
        // retryable flag are set by hand.
        if (reply->error() == QNetworkReply::NoError) {
            failure->error = QStringLiteral("the server answered a range request with %1").arg(statusText(*reply));
            failure->retryable = true;
        }
        return failure->retryable ? Attempt::Retry : (m_why = failure->error, Attempt::Unavailable);
    }
    // A transfer that ended without error but short of what it announced
    // is tried again for the rest.
    const bool short_ = (sink == Sink::Single && singleAt < singleEnd) || (sink == Sink::Multipart && !parts->finished());
    // With singleAt at 150 and singleEnd at 200, the 50 missing bytes stay a gap in m_coverage and
    // are asked for again.
    if (short_) {
        failure->error = QStringLiteral("a range answer ended early");
        failure->retryable = true;
        return Attempt::Retry;
    }
    return Attempt::Done;
}

} // namespace differential
} // namespace velmor
