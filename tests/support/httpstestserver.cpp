#include "httpstestserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

namespace velmor {
namespace testing {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kCommandTimeoutMs = 15000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

HttpsTestServer::HttpsTestServer()
{
    // Replies on stdout; the server's complaints go to the test's stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setReadChannel(QProcess::StandardOutput);
}

HttpsTestServer::~HttpsTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server ends when its stdin closes
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HttpsTestServer::start(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));

    m_process.start(QStringLiteral(VELMOR_PYTHON3),
                    {QStringLiteral(VELMOR_HTTPS_TEST_SERVER_SCRIPT),
                     QStringLiteral("--certdir"), m_dir.filePath(QStringLiteral("certs")),
                     QStringLiteral("--control"), QStringLiteral("stdin"),
                     QStringLiteral("--max-seconds"), QStringLiteral("900")});
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("cannot start the server: ") + m_process.errorString());

    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return fail(QStringLiteral("the server did not report ready"));
    }
    m_ready = QJsonDocument::fromJson(m_process.readLine()).object();
    if (m_ready.value(QStringLiteral("event")).toString() != QLatin1String("ready"))
        return fail(QStringLiteral("unexpected first line from the server"));
    return true;
}

quint16 HttpsTestServer::port(const QString &listener) const
{
    return quint16(m_ready.value(QStringLiteral("ports")).toObject().value(listener).toInt());
}

QString HttpsTestServer::hostAndPort(const QString &listener) const
{
    return QStringLiteral("127.0.0.1:%1").arg(port(listener));
}

QString HttpsTestServer::url(const QString &path, const QString &listener) const
{
    const QString scheme = listener == QLatin1String("http") ? QStringLiteral("http://")
                                                             : QStringLiteral("https://");
    return scheme + hostAndPort(listener) + path;
}

QByteArray HttpsTestServer::caPem() const
{
    return readFile(m_ready.value(QStringLiteral("certdir")).toString() + QStringLiteral("/ca.pem"));
}

QByteArray HttpsTestServer::otherCaPem() const
{
    return readFile(m_ready.value(QStringLiteral("certdir")).toString() + QStringLiteral("/other-ca.pem"));
}

bool HttpsTestServer::setRoute(const QString &path, const QJsonObject &reply)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("route")},
                    {QStringLiteral("path"), path},
                    {QStringLiteral("reply"), reply}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonArray HttpsTestServer::requests(const QString &path)
{
    const QJsonArray all = command({{QStringLiteral("cmd"), QStringLiteral("requests")}})
                               .value(QStringLiteral("requests"))
                               .toArray();
    if (path.isEmpty())
        return all;
    QJsonArray matching;
    for (const QJsonValue &request : all) {
        if (request.toObject().value(QStringLiteral("path")).toString() == path)
            matching.append(request);
    }
    return matching;
}

bool HttpsTestServer::clearRequests()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("clear")}}).value(QStringLiteral("ok")).toBool();
}

QJsonObject HttpsTestServer::command(const QJsonObject &command)
{
    if (m_process.state() != QProcess::Running)
        return {};
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(kCommandTimeoutMs);
    const QDeadlineTimer deadline(kCommandTimeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

} // namespace testing
} // namespace velmor
