/*
 * Launches a Python HTTPS server and drives it with one line of JSON per command and one line per
 * answer. Both go through m_control, which points either at the child process's pipes or at a
 * loopback socket, so the command code is the same for both. start() has to succeed first: it sets
 * m_control and fills m_ready, from which the ports and URLs are later looked up. Calls block
 * until the answer or a timeout; a failed exchange yields an empty object, which callers turn into
 * false or an empty array.
 */
#include "httpstestserver.h"

#include "winehost.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QThread>

namespace velmor {
namespace testing {

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kCommandTimeoutMs = 15000;
const QString kMaxSeconds = QStringLiteral("900");

// An unreadable file gives the same empty array as an empty one; parsed as JSON it becomes an
// empty object, which the TCP start then rejects for its missing control port.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Under Wine the environment variable is not consulted; elsewhere only the exact value "tcp"
// switches away from the pipes.
bool useTcpControl()
{
    return runningUnderWine() || qgetenv("VELMOR_TEST_SERVER_CONTROL") == "tcp";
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
    // With TCP control the server was started detached and m_process never ran, so there is no
    // child to wait for.
    if (m_control == &m_socket) {
        m_socket.abort(); // the server ends when its control connection closes
        return;
    }
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The server gets five seconds to end by itself before it is killed. The second wait lets the
    // killed process finish before the QProcess is destroyed; m_dir is declared before m_process,
    // so its folder is removed after that.
    m_process.closeWriteChannel(); // the server ends when its stdin closes
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HttpsTestServer::start(QString *error)
{
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    const bool started = useTcpControl() ? startWithTcpControl(error) : startWithStdioControl(error);
    // Both start modes only ensure that some JSON object arrived; its event is checked here once
    // for both.
    if (started && m_ready.value(QStringLiteral("event")).toString() != QLatin1String("ready")) {
        if (error)
            *error = QStringLiteral("unexpected ready line from the server");
        return false;
    }
    return started;
}

bool HttpsTestServer::startWithStdioControl(QString *error)
{
    m_process.start(QStringLiteral(VELMOR_PYTHON3),
                    {QStringLiteral(VELMOR_HTTPS_TEST_SERVER_SCRIPT),
                     QStringLiteral("--certdir"), m_dir.filePath(QStringLiteral("certs")),
                     QStringLiteral("--control"), QStringLiteral("stdin"),
                     QStringLiteral("--max-seconds"), kMaxSeconds});
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        if (error)
            *error = QStringLiteral("cannot start the server: ") + m_process.errorString();
        return false;
    }
    // Set before readAnswer(), which reads from m_control. m_ready is still empty at this point,
    // and that selects the long start timeout there.
    m_control = &m_process;
    m_ready = readAnswer();
    if (m_ready.isEmpty() && error)
        *error = QStringLiteral("the server did not report ready");
    return !m_ready.isEmpty();
}

// The server is a Linux program: under Wine it is started through its Unix
// path with Unix paths as arguments, and no pipe reaches it. It writes its
// ready line to a file in our temporary folder and takes commands over a
// connection to 127.0.0.1; it stops when that connection closes (also when
// this process dies), or when nobody connects within a minute.
bool HttpsTestServer::startWithTcpControl(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString readyFile = m_dir.filePath(QStringLiteral("ready.json"));
    // The interpreter is launched by this process and needs a Windows path under Wine, while the
    // arguments are read by the Linux program and need Unix paths. Outside Wine the conversions
    // return their input unchanged.
    const QString python = windowsPathOf(QStringLiteral(VELMOR_PYTHON3));
    const QString certdir = unixPathOf(m_dir.filePath(QStringLiteral("certs")));
    const QString readyArgument = unixPathOf(readyFile);
    if (python.isEmpty() || certdir.isEmpty() || readyArgument.isEmpty())
        return fail(QStringLiteral("cannot name the server's files on both sides"));
    if (!QProcess::startDetached(python, {QStringLiteral(VELMOR_HTTPS_TEST_SERVER_SCRIPT),
                                          QStringLiteral("--certdir"), certdir,
                                          QStringLiteral("--control"), QStringLiteral("tcp"),
                                          QStringLiteral("--ready-file"), readyArgument,
                                          QStringLiteral("--max-seconds"), kMaxSeconds}))
        return fail(QStringLiteral("cannot start the server with ") + python);

    // The file appears complete (renamed into place) once the server listens.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // A detached process offers no handle or pipe to wait on, so the file is polled; a server that
    // dies early is noticed only when the deadline expires.
    while (!QFile::exists(readyFile)) {
        if (deadline.hasExpired())
            return fail(QStringLiteral("the server did not write ") + readyFile);
        QThread::msleep(50);
    }
    m_ready = QJsonDocument::fromJson(readFile(readyFile)).object();
    const int controlPort = m_ready.value(QStringLiteral("control")).toInt();
    // toInt() gives 0 for a missing or non-numeric value, so this covers an unreadable ready file
    // too. Without the upper bound the cast to quint16 would wrap, 65537 becoming 1.
    if (controlPort <= 0 || controlPort > 65535)
        return fail(QStringLiteral("no control port in ") + readyFile);

    // Under Wine, in a prefix that has run many suites, the connect is
    // reported ten seconds late now and then (measured: 10.3 s); the server
    // waits as long for the hello as for the connect.
    m_socket.connectToHost(QHostAddress::LocalHost, quint16(controlPort));
    if (!m_socket.waitForConnected(kStartTimeoutMs))
        return fail(QStringLiteral("cannot reach the server's control: ") + m_socket.errorString());
    // command() refuses to send until m_control names a connected device, so this precedes the
    // hello. From here on the destructor ends the server by aborting the socket.
    m_control = &m_socket;
    QElapsedTimer helloTime;
    helloTime.start();
    const QJsonObject hello = command({{QStringLiteral("cmd"), QStringLiteral("hello")},
                                       {QStringLiteral("token"), m_ready.value(QStringLiteral("token"))}});
    // No answer in time also lands here, since a missing "ok" reads as false; the elapsed time in
    // the message helps tell a slow answer from a quick refusal.
    if (!hello.value(QStringLiteral("ok")).toBool())
        return fail(QStringLiteral("the server refused the control connection (after %1 ms: %2)")
                        .arg(helloTime.elapsed())
                        .arg(m_socket.errorString()));
    return true;
}

// An unknown listener, or a server not started, gives 0 through the defaults of the JSON lookups.
quint16 HttpsTestServer::port(const QString &listener) const
{
    return quint16(m_ready.value(QStringLiteral("ports")).toObject().value(listener).toInt());
}

QString HttpsTestServer::hostAndPort(const QString &listener) const
{
    return QStringLiteral("127.0.0.1:%1").arg(port(listener));
}

// The path is appended as it is, so it needs its leading slash.
QString HttpsTestServer::url(const QString &path, const QString &listener) const
{
    const QString scheme = listener == QLatin1String("http") ? QStringLiteral("http://")
                                                             : QStringLiteral("https://");
    return scheme + hostAndPort(listener) + path;
}

// Read through our own name of the folder: the server's is a Unix path.
QByteArray HttpsTestServer::caPem() const
{
    return readFile(m_dir.filePath(QStringLiteral("certs/ca.pem")));
}

QByteArray HttpsTestServer::otherCaPem() const
{
    return readFile(m_dir.filePath(QStringLiteral("certs/other-ca.pem")));
}

bool HttpsTestServer::setRoute(const QString &path, const QJsonObject &reply)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("route")},
                    {QStringLiteral("path"), path},
                    {QStringLiteral("reply"), reply}})
        .value(QStringLiteral("ok"))
        .toBool();
}

// The whole list is fetched each time and filtered here by exact comparison, so "/a" does not
// match "/a/b". A failed command also gives an empty array.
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

// Before a successful start m_control is null and matches neither device, so the result is false.
bool HttpsTestServer::controlOpen() const
{
    if (m_control == &m_process)
        return m_process.state() == QProcess::Running;
    return m_control == &m_socket && m_socket.state() == QAbstractSocket::ConnectedState;
}

QJsonObject HttpsTestServer::command(const QJsonObject &command)
{
    if (!controlOpen())
        return {};
    // Compact JSON contains no raw line breaks, so the appended newline marks the end of exactly
    // one command.
    m_control->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_control->waitForBytesWritten(kCommandTimeoutMs);
    return readAnswer();
}

QJsonObject HttpsTestServer::readAnswer()
{
    // Only the first line from the child process, the ready line, gets 60 seconds; later answers,
    // and every answer over TCP, get 15.
    const QDeadlineTimer deadline(m_control == &m_process && m_ready.isEmpty() ? kStartTimeoutMs
                                                                               : kCommandTimeoutMs);
    // A line may arrive in pieces, so each wait gets only what is left of the total: after 4 of 15
    // seconds, the next lasts at most 11.
    while (!m_control->canReadLine()) {
        if (deadline.hasExpired() || !m_control->waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QJsonDocument::fromJson(m_control->readLine()).object();
}

} // namespace testing
} // namespace velmor
