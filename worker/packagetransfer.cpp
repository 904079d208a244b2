#include "packagetransfer.h"

#include "debuglog.h"
#include "failurecause.h"
#include "networkrequest.h"
#include "packagefile.h"
#include "rangeresume.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace velmor {
namespace worker {

namespace {

// The package is never held whole in memory: the network layer buffers at
// most kReplyBufferLimit ahead of us, and the file is written in blocks of
// kWriteBlock (the network hands over pieces of ~16-64 KiB). A block small
// enough to stay in the processor's cache between the copy out of the
// reply, the write and the digest costs far less than a larger one: 64 KiB
// blocks take about 40% less system time per GiB than 1 MiB blocks.
constexpr qint64 kReplyBufferLimit = 8 * 1024 * 1024;
constexpr int kWriteBlock = 64 * 1024;

// An attempt that ends early counts as progress only when it brought at
// least this much beyond what the file ever held (or a tenth of a smaller
// package): a server that stalls after every few kilobytes would otherwise
// restart the retry count for ever.
constexpr qint64 kMeaningfulProgress = 1024 * 1024;

// Where an answer's body goes.
enum class Sink {
    Undecided, // no answer yet
    Package,   // into the file, after what it holds
    Discard,   // an answer that is not the package (a busy server's, a misfit)
};

QString statusText(const QNetworkReply &reply)
{
    return QStringLiteral("%1 %2")
        .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
        .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

// An answer that another attempt will not change.
AttemptFailure finalFailure(const QString &error, const QNetworkReply &reply)
{
    AttemptFailure failure;
    failure.error = error;
    failure.cause = networkFailureCause(reply);
    return failure;
}

} // namespace

PackageTransfer::PackageTransfer(PackageFile &file, ProgressReport report)
    : m_file(file)
    , m_report(std::move(report))
    , m_manager(createNetworkManager())
    , m_block(kWriteBlock, Qt::Uninitialized)
{
}

PackageTransfer::~PackageTransfer() = default;

PackageTransfer::Outcome PackageTransfer::attempt(const QUrl &url)
{
    const bool firstAttempt = m_attempts++ == 0;
    const bool resuming = m_held > 0 && !m_validator.isEmpty() && !m_askWhole;
    const qint64 offset = resuming ? m_held : 0;

    QNetworkRequest request = createRequest(url);
    // Positions in a range are positions in the file only when the body
    // comes without a content encoding.
    request.setRawHeader("Accept-Encoding", "identity");
    if (resuming) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        request.setRawHeader("If-Range", m_validator);
    }
    const std::unique_ptr<QNetworkReply> owned(m_manager->get(request));
    QNetworkReply *reply = owned.get();
    reply->setReadBufferSize(kReplyBufferLimit);

    Sink sink = Sink::Undecided;
    qint64 base = 0;   // where this answer's body lies in the package
    qint64 limit = -1; // where it must end at the latest, as announced; -1: not said
    bool overran = false;
    QString misfit;    // why the answer does not fit what the file holds
    bool writeFailed = false;

    const auto stopTransfer = [reply]() {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto decide = [&]() {
        if (sink != Sink::Undecided)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 206) {
            const auto range = parseContentRange(reply->rawHeader("Content-Range"));
            const QByteArray tag = reply->rawHeader("ETag").trimmed();
            const bool otherFile = m_validator.startsWith('"') && !tag.isEmpty() && tag != m_validator;
            const bool otherSize = range && m_total >= 0 && range->completeLength >= 0
                                   && range->completeLength != m_total;
            if (!resuming || !range || range->first != offset || otherFile || otherSize) {
                misfit = QStringLiteral("the server answered a request for the bytes from %1 on with \"%2\"")
                             .arg(offset)
                             .arg(QString::fromLatin1(reply->rawHeader("Content-Range")));
                sink = Sink::Discard;
                stopTransfer();
                return;
            }
            sink = Sink::Package;
            base = offset;
            if (range->completeLength >= 0)
                m_total = range->completeLength;
            limit = m_total >= 0 ? qMin(range->last + 1, m_total) : range->last + 1;
        } else if (status == 416) {
            misfit = QStringLiteral("the server answered a request for the bytes from %1 on with %2")
                         .arg(offset)
                         .arg(statusText(*reply));
            sink = Sink::Discard;
        } else if ((status >= 200 && status < 300) || (!resuming && !isRetryable(QNetworkReply::NoError, status))) {
            // The whole package (the server ignored the range, or the file
            // changed), or an answer that is not retried and so is kept as
            // it came (a redirect's or an error's body): the file starts
            // over.
            if (m_held > 0 && !startOver()) {
                writeFailed = true;
                sink = Sink::Discard;
                stopTransfer();
                return;
            }
            sink = Sink::Package;
            base = 0;
            m_askWhole = false;
            const bool package = status >= 200 && status < 300;
            m_validator = package ? resumeValidator(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"))
                                  : QByteArray();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            m_total = package && length.isValid() ? length.toLongLong() : -1;
            limit = length.isValid() ? length.toLongLong() : -1;
        } else {
            // A busy server's answer, tried again; or an answer to a resumed
            // request that is not the rest of the package.
            sink = Sink::Discard;
        }
    };
    const auto drain = [&]() {
        decide();
        if (sink != Sink::Package) {
            if (reply->isOpen()) // closed once aborted
                reply->readAll();
            return;
        }
        while (!writeFailed && !overran && !reply->atEnd()) {
            const qint64 got = reply->read(m_block.data() + m_blockFill, m_block.size() - m_blockFill);
            if (got <= 0)
                break;
            if (limit >= 0 && m_held + m_blockFill + got > limit) {
                // More than the server announced: whatever it is, it is
                // not the package, and it must not fill the disk.
                overran = true;
                m_blockFill = 0;
                stopTransfer();
                break;
            }
            m_blockFill += int(got);
            if (m_blockFill == m_block.size() && !writeBlock()) {
                writeFailed = true;
                stopTransfer();
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, decide, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        if (sink != Sink::Package)
            return;
        if (!firstAttempt) {
            // After a retry the window shows the retry until data flows
            // again, and the count never falls unless the file started over.
            if (received == 0 || base + received < m_lastReported)
                return;
        }
        m_lastReported = base + received;
        m_report(total < 0 ? -1 : base + total, base + received);
    }, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::finished, reply, [&]() {
        drain();
        if (!writeFailed && m_blockFill > 0 && !writeBlock())
            writeFailed = true;
    }, Qt::DirectConnection);

    waitForReply(*m_manager, *reply);
    reply->disconnect(); // the handlers' captures go before the reply

    Outcome outcome;
    const qint64 meaningful = m_total > 0 ? qBound<qint64>(1, m_total / 10, kMeaningfulProgress)
                                          : kMeaningfulProgress;
    outcome.madeProgress = m_held - m_furthest >= meaningful;
    m_furthest = qMax(m_furthest, m_held);
    if (writeFailed) {
        outcome.result = Result::WriteFailed;
        return outcome;
    }
    if (overran) {
        outcome.failure.error = QStringLiteral("the server sent more than the %1 bytes it announced")
                                    .arg(limit - base);
        outcome.failure.cause = failureCause(kCauseCheckFailed);
        return outcome;
    }
    if (!misfit.isEmpty()) {
        VELMOR_LOG << misfit;
        outcome.failure = finalFailure(misfit, *reply);
        if (!m_startedOver) {
            m_startedOver = true;
            m_askWhole = true;
            outcome.result = Result::StartOver;
        }
        return outcome;
    }
    if (reply->error() != QNetworkReply::NoError) {
        outcome.failure = attemptFailure(*reply);
        return outcome;
    }
    if (sink != Sink::Package) {
        outcome.failure = finalFailure(QStringLiteral("the server answered a request for the bytes from %1 on with %2")
                                           .arg(offset)
                                           .arg(statusText(*reply)),
                                       *reply);
        return outcome;
    }
    if (m_total >= 0 && m_held < m_total) {
        // The connection ended early without an error of its own.
        outcome.failure.error = QStringLiteral("the transfer ended after %1 of %2 bytes").arg(m_held).arg(m_total);
        outcome.failure.cause = failureCause(kCauseConnectionLost);
        outcome.failure.retryable = true;
        return outcome;
    }
    outcome.result = Result::Complete;
    return outcome;
}

bool PackageTransfer::startOver()
{
    VELMOR_LOG << "starting the package over after" << m_held << "bytes";
    m_blockFill = 0;
    m_held = 0;
    m_lastReported = 0;
    m_sha256.reset();
    if (!m_file.truncate()) {
        m_writeError = m_file.errorString();
        return false;
    }
    return true;
}

bool PackageTransfer::writeBlock()
{
    if (!m_file.write(m_block.constData(), m_blockFill)) {
        // Disk full or similar: stop here instead of reporting a broken
        // package as saved.
        m_writeError = m_file.errorString();
        return false;
    }
    m_sha256.addData(m_block.constData(), m_blockFill);
    m_held += m_blockFill;
    m_blockFill = 0;
    return true;
}

} // namespace worker
} // namespace velmor
