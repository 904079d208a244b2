// Shared pieces of the worker suites: a worker whose steps can be called
// one at a time, a log of its messages, and settings that point it at the
// local HTTPS test server.
#pragma once

#include "httpstestserver.h"
#include "kqinstallthread.h"
#include "workersettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QtTest>

class WorkerProbe : public KqInstallThread
{
public:
    using KqInstallThread::KqInstallThread;
    using KqInstallThread::DownloadFile;
    using KqInstallThread::GetDownloadUrl;
    using KqInstallThread::ReportInstallEvent;
    using KqInstallThread::m_strZipPath;
    using KqInstallThread::m_strZipSha256;
};

struct WorkerMessage
{
    int id = 0;
    QString text;
    QJsonObject json;
    int code() const { return json.value(QStringLiteral("code")).toInt(42); }
    QString message() const { return json.value(QStringLiteral("message")).toString(); }
    QString error() const { return json.value(QStringLiteral("error")).toString(); }
    qint64 total() const { return qint64(json.value(QStringLiteral("total")).toDouble(-2)); }
    qint64 recv() const { return qint64(json.value(QStringLiteral("recv")).toDouble(-2)); }
};

// Records every netReqFinish in the thread this object lives in.
class MessageLog : public QObject
{
public:
    explicit MessageLog(KqInstallThread *worker,
                        Qt::ConnectionType type = Qt::AutoConnection)
    {
        connect(worker, &KqInstallThread::netReqFinish, this, [this](int id, const QString &data) {
            messages.append({id, data, QJsonDocument::fromJson(data.toUtf8()).object()});
        }, type);
    }

    QList<WorkerMessage> withId(int id) const
    {
        QList<WorkerMessage> found;
        for (const WorkerMessage &m : messages) {
            if (m.id == id)
                found.append(m);
        }
        return found;
    }

    QList<WorkerMessage> failures() const
    {
        QList<WorkerMessage> found;
        for (const WorkerMessage &m : messages) {
            if (m.code() != 0)
                found.append(m);
        }
        return found;
    }

    QList<WorkerMessage> messages;
};

inline velmor::worker::WorkerSettings settingsFor(const velmor::testing::HttpsTestServer &server,
                                                  const QString &packageDirectory,
                                                  int timeoutMs = 10000)
{
    velmor::worker::WorkerSettings settings;
    settings.updateHost = server.hostAndPort();
    settings.eventHost = server.hostAndPort();
    settings.caBundlePem = server.caPem();
    settings.transferTimeoutMs = timeoutMs;
    settings.packageDirectory = packageDirectory;
    // The product's attempts, with waits short enough for a test.
    settings.retry.firstDelayMs = 10;
    settings.retry.maxDelayMs = 80;
    settings.retry.retryAfterCapMs = 300;
    return settings;
}

// The machine's proxy settings must not decide where the tests' requests go.
inline void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

inline QJsonObject jsonReply(const QByteArray &body, int status = 200)
{
    return {{QStringLiteral("status"), status},
            {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Type"),
                                                     QStringLiteral("application/json")}}},
            {QStringLiteral("body"), QString::fromUtf8(body)}};
}

inline QJsonObject bytesReply(const QByteArray &bytes, const QString &mode = QStringLiteral("normal"))
{
    return {{QStringLiteral("body_b64"), QString::fromLatin1(bytes.toBase64())},
            {QStringLiteral("mode"), mode}};
}

// The same bytes for the same size and seed.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// "<missing>" when the file cannot be read, so that it differs from empty.
// It may be the package the worker still holds open (workertestsupport.cpp).
QByteArray fileContents(const QString &path);

// A header of a request the test server recorded; empty when absent.
inline QString requestHeader(const QJsonObject &request, const QString &name)
{
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray()) {
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    }
    return QString();
}
