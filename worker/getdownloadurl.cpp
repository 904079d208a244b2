#include "kqinstallthread.h"

#include "debuglog.h"
#include "failurecause.h"
#include "networkrequest.h"
#include "retrypolicy.h"
#include "stoprequest.h"
#include "workermessages.h"
#include "workersettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

using namespace velmor::worker;

namespace {

const char kUpdateInfoPath[] = "/PC/velmor_updateInfo";

// The package is code the installer later starts: it must come over a
// verified TLS connection, so only https addresses are taken.
bool isHttpsUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

// Null when the member is absent (or null); a member of another type is
// kept as an empty text, which fails the package check.
QString optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    return value.isString() ? value.toString() : QStringLiteral("");
}

} // namespace

QString KqInstallThread::GetDownloadUrl()
{
    std::unique_ptr<QNetworkAccessManager> manager = createNetworkManager();
    qDebug() << manager->supportedSchemes();

    QString result;
    const QNetworkRequest request = createRequest(serviceUrl(workerSettings().updateHost, kUpdateInfoPath));
    RetryPolicy policy(workerSettings().retry);
    std::unique_ptr<QNetworkReply> reply;
    QString text;
    int attempts = 0;
    for (;;) {
        reply.reset(manager->get(request));
        ++attempts;
        waitForReply(*manager, *reply);
        if (stopRequested()) {
            emit netReqFinish(kMsgUpdateInfo, cancelledMessage());
            return QString();
        }
        const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray(); // closed when aborted
        text = QString::fromUtf8(body.constData()); // up to the first NUL
        VELMOR_LOG << text;
        if (reply->error() == QNetworkReply::NoError)
            break;
        VELMOR_LOG << reply->errorString() << reply->error();
        const qint64 delay = policy.nextDelayMs(attemptFailure(*reply), false);
        if (delay < 0)
            break;
        emit netReqFinish(kMsgUpdateInfo, retryMessage(policy.nextAttempt(), policy.maxAttempts()));
        waitOnThisThread(delay);
    }

    const QString failed = QString::fromUtf8(kTextUpdateInfoFailed);
    if (reply->error() != QNetworkReply::NoError) {
        emit netReqFinish(kMsgUpdateInfo, failureMessageWithCause(failed, withAttempts(replyErrorText(*reply), attempts),
                                                                  networkFailureCause(*reply)));
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError && document.isNull()) {
            emit netReqFinish(kMsgUpdateInfo, failureMessage(failed, QStringLiteral("Json解析失败")));
        } else {
            const QString zipUrl = document.object().value(QStringLiteral("zipUrl")).toString();
            // Without an address the run would end with no message and the
            // window would wait for ever, so both cases are reported.
            if (zipUrl.isEmpty()) {
                emit netReqFinish(kMsgUpdateInfo,
                                  failureMessage(failed, QStringLiteral("更新信息中没有安装包地址 (zipUrl)")));
            } else if (!isHttpsUrl(zipUrl)) {
                emit netReqFinish(kMsgUpdateInfo,
                                  failureMessage(failed, QStringLiteral("安装包地址不是 https 地址: ") + zipUrl));
            } else {
                result = zipUrl;
                m_strZipSha256 = optionalText(document.object(), QStringLiteral("zipSha256"));
                m_strZipSignature = optionalText(document.object(), QStringLiteral("zipSignature"));
                m_strZipManifest = optionalText(document.object(), QStringLiteral("zipManifest"));
                m_strZipManifestSignature = optionalText(document.object(), QStringLiteral("zipManifestSignature"));
            }
        }
    }
    return result;
}
