// The one way the worker makes web requests: the system's proxy, the pinned
// certificate authorities when the build has them, an inactivity time-out,
// and redirects never followed.
#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmor {
namespace worker {

std::unique_ptr<QNetworkAccessManager> createNetworkManager();
QNetworkRequest createRequest(const QUrl &url);

// "https://" + host + path, for the hosts of the build settings.
QUrl serviceUrl(const QString &host, const char *path);

// The reply's error text; a transfer the time-out ended says so.
QString replyErrorText(const QNetworkReply &reply);

// Runs a local event loop until the manager reports the reply finished.
void waitForReply(QNetworkAccessManager &manager, QNetworkReply &reply);

} // namespace worker
} // namespace velmor
