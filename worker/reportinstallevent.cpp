#include "kqinstallthread.h"

#include "installtransaction.h"
#include "networkrequest.h"
#include "workersettings.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <memory>

using namespace velmor::worker;

namespace {

const char kEventPath[] = "/api/v1/orvane_pc/openapi/event_invoke";

} // namespace

QString KqInstallThread::PlaceInstallId()
{
    // The "data" folder comes with the package; without it there is no id
    // file and no event. The id file is part of the installation: until it
    // is committed, a failure or a kill undoes it with the rest.
    const QString installId = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const std::u16string idPath = u"data/info.txt";
    const std::string idBytes = installId.toStdString();
    const bool written = m_pInstallTransaction != nullptr
                             ? m_pInstallTransaction->installFile(idPath, idBytes)
                             : velmor::extraction::writeFileBelow(m_strInstallPath.toStdU16String(), idPath,
                                                                  idBytes);
    return written ? installId : QString();
}

void KqInstallThread::ReportInstallEvent()
{
    PostInstallEvent(PlaceInstallId());
}

void KqInstallThread::PostInstallEvent(const QString &installId)
{
    if (installId.isEmpty())
        return;

    std::unique_ptr<QNetworkAccessManager> manager = createNetworkManager();
    QNetworkRequest request = createRequest(serviceUrl(workerSettings().eventHost, kEventPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QJsonObject extra;
    extra.insert(QStringLiteral("date"), date);

    QJsonObject body;
    body.insert(QStringLiteral("platform"), QStringLiteral("windows"));
    body.insert(QStringLiteral("event"), QStringLiteral("install"));
    body.insert(QStringLiteral("uuid"), installId);
    body.insert(QStringLiteral("extra"),
                QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)));

    // The reply is not looked at; the wait only keeps the completion
    // message behind the report (bounded by the transfer time-out).
    QNetworkReply *reply = manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    waitForReply(*manager, *reply);
}
