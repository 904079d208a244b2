#include "networkrequest.h"
#include "stoprequest.h"

#include "workersettings.h"

#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace velmor {
namespace worker {

namespace {

// Asks the system for every request (environment variables here, the
// Internet settings on Windows), as users behind company proxies expect.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

std::unique_ptr<QNetworkAccessManager> createNetworkManager()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxyFactory(new SystemProxyFactory); // the manager owns it
    return manager;
}

QNetworkRequest createRequest(const QUrl &url)
{
    const WorkerSettings &settings = workerSettings();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (settings.transferTimeoutMs > 0)
        request.setTransferTimeout(settings.transferTimeoutMs);
    if (!settings.caBundlePem.isEmpty()) {
        // Replacing the CA list also stops Qt from loading the system's
        // roots on demand, so these are the only trusted ones. A bundle
        // that holds no certificate trusts nothing.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(settings.caBundlePem, QSsl::Pem));
        request.setSslConfiguration(tls);
    }
    return request;
}

QUrl serviceUrl(const QString &host, const char *path)
{
    return QUrl(QStringLiteral("https://") + host + QLatin1String(path));
}

QString replyErrorText(const QNetworkReply &reply)
{
    // The transfer time-out aborts the reply; nothing else in the worker
    // cancels a request without saying so itself.
    if (reply.error() == QNetworkReply::OperationCanceledError) {
        return reply.errorString()
               + QStringLiteral(" (no data received for %1 s)")
                     .arg(workerSettings().transferTimeoutMs / 1000.0);
    }
    return reply.errorString();
}

void waitForReply(QNetworkAccessManager &manager, QNetworkReply &reply)
{
    if (reply.isFinished())
        return;
    QEventLoop loop;
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    // A cancel aborts the request; the step then sees stopRequested().
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&reply] {
        if (stopRequested() && !reply.isFinished())
            reply.abort();
    });
    stopWatch.start(kStopPollMs);
    loop.exec();
}

} // namespace worker
} // namespace velmor
