// Runs tools/testserver/https_test_server.py for one test process: its own
// CA and certificates in a temporary folder, random free ports on
// 127.0.0.1, routes set and requests read back through its control: the
// server's stdin and stdout, or a TCP connection where pipes cannot reach
// it (a Windows test under Wine starting the Linux server; also on Linux
// with VELMOR_TEST_SERVER_CONTROL=tcp, to test that path).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace velmor {
namespace testing {

class HttpsTestServer
{
public:
    // Listeners: "good" (trusted certificate for 127.0.0.1), "wronghost",
    // "unknownca", "http" (plain) and "proxy" (CONNECT tunnel).
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    // Starts the server and waits until it listens; false with a reason.
    bool start(QString *error = nullptr);

    quint16 port(const QString &listener = QStringLiteral("good")) const;
    QString hostAndPort(const QString &listener = QStringLiteral("good")) const;
    // "https://127.0.0.1:<port><path>" ("http://" for the plain listener).
    QString url(const QString &path, const QString &listener = QStringLiteral("good")) const;
    // PEM of the CA that signed the "good" and "wronghost" certificates.
    QByteArray caPem() const;
    // PEM of the CA that signed the "unknownca" certificate.
    QByteArray otherCaPem() const;

    // Sets the reply for a path; see the script for the reply's members
    // (status, headers, body, body_b64, file, size, mode, stall_seconds).
    bool setRoute(const QString &path, const QJsonObject &reply);
    // Every request so far, oldest first; with a path, only those to it.
    QJsonArray requests(const QString &path = QString());
    bool clearRequests();

private:
    bool startWithStdioControl(QString *error);
    bool startWithTcpControl(QString *error);
    QJsonObject command(const QJsonObject &command);
    QJsonObject readAnswer();
    bool controlOpen() const;

    QTemporaryDir m_dir;
    QProcess m_process;   // stdin control: the server itself
    QTcpSocket m_socket;  // TCP control: the connection that keeps it alive
    QIODevice *m_control = nullptr;
    QJsonObject m_ready;
};

} // namespace testing
} // namespace velmor
