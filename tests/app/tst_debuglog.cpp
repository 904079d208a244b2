/*
 * Checks how a compiler's function signature is reduced to a qualified routine name, and how a log
 * line is laid out. qualifiedName runs once per row of its table; lineFormat logs from a real
 * member function and reads the line back through a message handler that fills a shared list.
 */
#include "debuglog.h"

#include <QtTest>

class TestDebugLog : public QObject
{
    Q_OBJECT

private slots:
    void qualifiedName_data();
    void qualifiedName();
    void lineFormat();
};

void TestDebugLog::qualifiedName_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");

    QTest::newRow("member") << "bool KqInstallThread::DownloadFile(const QString&)"
                            << "KqInstallThread::DownloadFile";
    QTest::newRow("no return type") << "OrvanePCUpDate::OrvanePCUpDate(QWidget*)"
                                    << "OrvanePCUpDate::OrvanePCUpDate";
    QTest::newRow("virtual") << "virtual void KqInstallThread::run()" << "KqInstallThread::run";
    QTest::newRow("const member") << "int A::B::size() const" << "A::B::size";
    // The parameter has parentheses of its own, so cutting at the last opening one would leave
    // part of the list behind.
    QTest::newRow("pointer result") << "char* velmor::Foo::bar(int (*)(int))"
                                    << "velmor::Foo::bar";
    QTest::newRow("template result") << "QList<QString> Foo::names(QMap<int, int>)"
                                     << "Foo::names";
    QTest::newRow("template instance")
        << "void Foo::emitMsg(T) [with T = int]" << "Foo::emitMsg";
    QTest::newRow("gcc lambda")
        << "OrvanePCUpDate::OrvanePCUpDate(QWidget*)::<lambda()>"
        << "OrvanePCUpDate::OrvanePCUpDate::<lambda>";
    QTest::newRow("gcc lambda with parameters")
        << "KqInstallThread::DownloadFile(const QString&)::<lambda(qint64, qint64)>"
        << "KqInstallThread::DownloadFile::<lambda>";
    // This form has neither result type nor parameters and must come through unchanged.
    QTest::newRow("msvc function") << "KqInstallThread::DownloadFile"
                                   << "KqInstallThread::DownloadFile";
    // The lambda's number and its call operator go, so both compilers' forms end in the same
    // "<lambda>".
    QTest::newRow("msvc lambda")
        << "OrvanePCUpDate::OrvanePCUpDate::<lambda_3>::operator ()"
        << "OrvanePCUpDate::OrvanePCUpDate::<lambda>";
    QTest::newRow("free function") << "int main(int, char**)" << "main";
}

void TestDebugLog::qualifiedName()
{
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromUtf8(velmor::diag::qualifiedRoutineName(signature.toUtf8().constData())),
             expected);
}

namespace {
// Held outside the test class because a Qt message handler is a plain function without a context
// pointer.
QStringList g_captured;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_captured << msg;
}

} // namespace

namespace logtest {
struct Worker
{
    // The log statement and __LINE__ must stay on one source line: the returned number is the one
    // expected in the output.
    int step(const QString &path) { VELMOR_LOG << path << 42; return __LINE__; }
};
} // namespace logtest

void TestDebugLog::lineFormat()
{
    g_captured.clear();
    // The old handler returns before the checks, because a failing QCOMPARE leaves the function at
    // once and would skip the restore.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const int line = logtest::Worker().step(QStringLiteral("C:/x y"));
    qInstallMessageHandler(previous);

    QCOMPARE(g_captured.size(), 1);
    QCOMPARE(g_captured.first(),
             QStringLiteral("========================>      logtest::Worker::step   %1 \"C:/x y\" 42")
                 .arg(line));
}

QTEST_APPLESS_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
