/*
 * Sorts a failed network reply or file write into a small JSON object, a "kind" with its details,
 * and builds the failure message that carries it. The kind is set first by failureCause, and the
 * other builders add their members to that object. An empty object means that no known kind fits,
 * and failureMessageWithCause then leaves "cause" out. Nothing is kept between calls, but the
 * answer depends on the moment of asking: the free room, the network and the time-out setting are
 * read then.
 */
#include "failurecause.h"

#include "networkpresence.h"
#include "networkrequest.h"
#include "workermessages.h"
#include "workersettings.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QNetworkReply>
#include <QStorageInfo>

namespace velmor {
namespace worker {

namespace {

// Less room than this in the folder after a failed write: the disk is full.
constexpr qint64 kRoomForAWrite = 1024 * 1024;

// The reply's URL follows redirects, so the host named may differ from the one first asked.
QJsonObject withHost(const char *kind, const QNetworkReply &reply)
{
    QJsonObject cause = failureCause(kind);
    cause.insert(QStringLiteral("host"), reply.url().host());
    return cause;
}

} // namespace

QJsonObject failureCause(const char *kind)
{
    return QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(kind)}};
}

QJsonObject networkFailureCause(const QNetworkReply &reply)
{
    // An error status first: the toolkit reports it as one of several
    // content or server errors.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without a response the attribute is invalid and toInt() gives 0, so the error code below
    // decides.
    if (status >= 400) {
        QJsonObject cause = failureCause(kCauseHttpStatus);
        cause.insert(QStringLiteral("status"), status);
        return cause;
    }
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
        // No name can be looked up without any network.
        if (!machineHasNetwork())
            return failureCause(kCauseNoConnection);
        return withHost(kCauseHostNotFound, reply);
    case QNetworkReply::ConnectionRefusedError:
        return withHost(kCauseConnectionRefused, reply);
    case QNetworkReply::SslHandshakeFailedError:
        return withHost(kCauseCertificate, reply);
    // An abort for another reason looks the same here, so a stop by the user has to be handled
    // before this is called, as GetDownloadUrl does.
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts the reply
    case QNetworkReply::TimeoutError: {
        QJsonObject cause = failureCause(kCauseTimeout);
        // Rounded up to whole seconds: 30000 ms gives 30, 1500 ms gives 2, and 1 ms gives 1 rather
        // than 0.
        cause.insert(QStringLiteral("seconds"), (workerSettings().transferTimeoutMs + 999) / 1000);
        return cause;
    }
    case QNetworkReply::RemoteHostClosedError:
        return failureCause(kCauseConnectionLost);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return failureCause(kCauseNoConnection);
    default:
        return QJsonObject();
    }
}

QJsonObject writeFailureCause(const QFileDevice &file)
{
    return writeFailureCause(file.fileName());
}

QJsonObject writeFailureCause(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QStorageInfo storage(folder);
    // A volume that cannot be queried gives no cause: its -1 bytes would otherwise count as less
    // than the limit.
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() >= kRoomForAWrite)
        return QJsonObject();
    // The size of the failed write is not known here, so -1 keeps "needed" out of the cause.
    return diskFullCause(folder, -1, storage.bytesAvailable());
}

QJsonObject diskFullCause(const QString &folder, qint64 needed, qint64 free)
{
    QJsonObject cause = failureCause(kCauseDiskFull);
    cause.insert(QStringLiteral("folder"), folder);
    // Zero is a known amount and is kept; only a negative one is left out.
    if (needed >= 0)
        cause.insert(QStringLiteral("needed"), double(needed));
    if (free >= 0)
        cause.insert(QStringLiteral("free"), double(free));
    return cause;
}

QJsonObject accessDeniedCause(const QString &folder)
{
    QJsonObject cause = failureCause(kCauseAccessDenied);
    cause.insert(QStringLiteral("folder"), folder);
    return cause;
}

QString failureMessageWithCause(const QString &message, const QString &error, const QJsonObject &cause)
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), -1);
    object.insert(QStringLiteral("message"), message);
    object.insert(QStringLiteral("error"), error);
    if (!cause.isEmpty())
        object.insert(QStringLiteral("cause"), cause);
    return messageText(object);
}

QString networkFailureMessage(const QString &message, const QNetworkReply &reply)
{
    return failureMessageWithCause(message, replyErrorText(reply), networkFailureCause(reply));
}

QString writeFailureMessage(const QString &message, const QFileDevice &file)
{
    return writeFailureMessage(message, file.errorString(), file.fileName());
}

QString writeFailureMessage(const QString &message, const QString &error, const QString &filePath)
{
    // The room is measured now, not when the write failed: deleting the partial file first could
    // hide a full disk.
    return failureMessageWithCause(message, error, writeFailureCause(filePath));
}

} // namespace worker
} // namespace velmor
