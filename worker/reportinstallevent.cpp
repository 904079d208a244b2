#include "kqinstallthread.h"

#include "networkrequest.h"
#include "workersettings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QUuid>

#include <memory>

using namespace velmor::worker;

namespace {

const char kEventPath[] = "/api/v1/orvane_pc/openapi/event_invoke";

} // namespace

void KqInstallThread::ReportInstallEvent()
{
    // The "data" folder comes with the package; without it there is no id
    // file and no event.
    QFile idFile(m_strInstallPath + QStringLiteral("/data/") + QStringLiteral("info.txt"));
    if (!idFile.open(QIODevice::WriteOnly | QIODevice::Text))
        return;

    const QString installId = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    {
        QTextStream stream(&idFile);
        stream << installId;
    }
    idFile.close();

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
