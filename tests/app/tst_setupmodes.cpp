// The installation log (opening without following links, rotation, the
// bound, URL queries), the kinds of failure behind the unattended mode's
// exit codes, and its command line.
#include "installlog.h"
#include "outcome.h"
#include "platform/setupsession.h"
#include "setuparguments.h"
#include "workermessages.h"
#include "workerresult.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using velmor::installlog::InstallLog;
using velmor::silent::parseSetupArguments;

// The log tests work on real files and read them back, some while the log is still open; the table
// tests take each input and its expected result from the matching _data method.
class TestSetupModes : public QObject
{
    Q_OBJECT

private slots:
    void logAppendsAcrossRuns();
    void logRotatesPastHalfTheLimit();
    void logStaysBoundedWithinARun();
    void logMakesItsOwnFolderUnderTheBase();
#ifndef Q_OS_WIN
    void logNeverWritesThroughWhatStandsThere_data();
    void logNeverWritesThroughWhatStandsThere();
#endif
    void urlQueriesAreCut_data();
    void urlQueriesAreCut();
    void failureKinds_data();
    void failureKinds();
    void arguments_data();
    void arguments();
    void installFolderFromTheRawCommandLine();

private:
    // A file that cannot be opened reads as empty, so a missing log fails the content checks of
    // its caller.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestSetupModes::logAppendsAcrossRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.log"));
    {
        InstallLog log;
        QVERIFY2(log.openFile(path), qPrintable(log.why()));
        // An open log registers itself as the current one. The inner scope ends its life, and the
        // check after it expects the registration to be gone.
        QCOMPARE(InstallLog::current(), &log);
        log.write(QStringLiteral("first run"));
    }
    QCOMPARE(InstallLog::current(), nullptr);
    {
        InstallLog log;
        QVERIFY(log.openFile(path));
        // The break inside the message must become a space, so that one write stays one line;
        // otherwise the split below would give four parts instead of three.
        log.write(QStringLiteral("second run\nwith a break"));
    }
    const QList<QByteArray> lines = read(path).split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty rest
    QVERIFY(lines[0].endsWith(" first run"));
    QVERIFY(lines[1].endsWith(" second run with a break"));
    // A UTC time stamp leads each line.
    QVERIFY2(QDateTime::fromString(QString::fromLatin1(lines[0].left(lines[0].indexOf(' '))), Qt::ISODateWithMs)
                 .isValid(),
             lines[0].constData());
}

void TestSetupModes::logRotatesPastHalfTheLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.log"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // One byte more than half the limit, so the file lies just past the point where opening has to
    // rotate it.
    const QByteArray earlier(int(velmor::installlog::kMaxFileBytes / 2 + 1), 'x');
    old.write(earlier);
    old.close();
    // The temporary QFile closes at the end of the statement and leaves an empty ".1" behind.
    // Rotation has to succeed although that name is already taken.
    QFile(path + QStringLiteral(".1")).open(QIODevice::WriteOnly); // an older one, replaced

    {
        InstallLog log;
        QVERIFY(log.openFile(path));
        log.write(QStringLiteral("after rotation"));
        // The log is still open here, so a written line must reach the file at once and not wait
        // for the destructor.
        QVERIFY(read(path).endsWith(" after rotation\n"));
        // The size tells a fresh file from an appended one: had the earlier bytes stayed, the file
        // would be larger than half the limit.
        QVERIFY(read(path).size() < 100);
        QCOMPARE(read(path + QStringLiteral(".1")), earlier);
    }

    // Below half the limit the file is simply appended to.
    InstallLog again;
    // The file now holds one short line, so this second opening must leave it in place and add to
    // it.
    QVERIFY(again.openFile(path));
    again.write(QStringLiteral("appended"));
    QVERIFY(read(path).contains(" after rotation\n") && read(path).endsWith(" appended\n"));
}

void TestSetupModes::logStaysBoundedWithinARun()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.log"));
    InstallLog log;
    QVERIFY(log.openFile(path));
    // 600 lines of 1000 characters offer over 600,000 bytes, time stamps not counted. That total
    // has to exceed kMaxFileBytes for the closing marker to appear, so a limit raised beyond it
    // needs more rounds here.
    const QString line(1000, QLatin1Char('y'));
    for (int i = 0; i < 600; ++i)
        log.write(line);
    const QByteArray written = read(path);
    // The bound includes the "(log full)" line itself, so the log must keep room for it. The
    // marker must also stay last: later writes add nothing after it.
    QVERIFY2(written.size() <= velmor::installlog::kMaxFileBytes, QByteArray::number(written.size()).constData());
    QVERIFY(written.endsWith("(log full)\n"));
}

void TestSetupModes::logMakesItsOwnFolderUnderTheBase()
{
#ifdef Q_OS_WIN
    // This writes to the machine's real default log, which may hold lines of earlier runs, so only
    // the end of the file is compared.
    InstallLog windowsLog;
    QVERIFY2(windowsLog.openDefault(), qPrintable(windowsLog.why()));
    windowsLog.write(QStringLiteral("hello"));
    QVERIFY2(windowsLog.path().endsWith(QLatin1String("\\Velmor\\VelmorSetup.log")), qPrintable(windowsLog.path()));
    QVERIFY(read(windowsLog.path()).endsWith(" hello\n"));
    return;
#endif
#ifndef Q_OS_WIN
    // As root only the parts of the default place are checked, and no log is opened. ownFolders is
    // empty there because the file goes straight into the base folder.
    if (geteuid() == 0) {
        // Root's log is the system's (the unattended end-to-end run
        // writes it, on a /var/log of its own).
        const velmor::platform::LogPlace place = velmor::platform::defaultLogPlace();
        QCOMPARE(QString::fromStdString(place.baseFolder), QStringLiteral("/var/log"));
        QVERIFY(place.ownFolders.empty());
        QCOMPARE(QString::fromStdString(place.fileName), QStringLiteral("velmor-setup.log"));
        return;
    }
#endif
    QTemporaryDir dir;
    // Has to be set before openDefault, which derives the default place from it; the log then
    // lands in the temporary folder and not in the user's cache.
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    InstallLog log;
    QVERIFY2(log.openDefault(), qPrintable(log.why()));
    log.write(QStringLiteral("hello"));
    // The test does not create the "velmor" folder, so finding the log there shows that
    // openDefault made it.
    QCOMPARE(log.path(), dir.filePath(QStringLiteral("velmor/velmor-setup.log")));
    QVERIFY(read(log.path()).endsWith(" hello\n"));
}

#ifndef Q_OS_WIN
// Each row names what is put at the log's path before the log is opened; the test picks the
// matching system call by this word.
void TestSetupModes::logNeverWritesThroughWhatStandsThere_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("second name of another file") << "hardlink";
    // Opening a FIFO for writing normally blocks until a reader appears, so a log that opened it
    // in place could hang the test instead of failing it.
    QTest::newRow("FIFO") << "fifo";
}

void TestSetupModes::logNeverWritesThroughWhatStandsThere()
{
    QFETCH(QString, planted);
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QString path = dir.filePath(QStringLiteral("setup.log"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    if (planted == QLatin1String("symlink"))
        QVERIFY(QFile::link(victim, path));
    else if (planted == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);

    InstallLog log;
    // Opening must succeed, not merely refuse: the planted entry is moved aside and a new file
    // takes its name.
    QVERIFY2(log.openFile(path), qPrintable(log.why()));
    log.write(QStringLiteral("line"));
    QCOMPARE(read(victim), QByteArray("precious"));
    struct stat st;
    // lstat looks at the entry itself. With stat, a symbolic link left in place would pass for the
    // regular file it points to.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // A count of one shows that the log shares its file with no other name; a hard link to the
    // victim would give two.
    QCOMPARE(int(st.st_nlink), 1);
    QVERIFY(read(path).endsWith(" line\n"));
    // What stood there went aside, as the previous log.
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".1")).constData(), &st), 0);
}
#endif

// The rows fix where a URL starts and ends inside free text. What is cut leaves "?…" in its place,
// so a reader can see that something stood there.
void TestSetupModes::urlQueriesAreCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("query") << "GET https://cdn.example/p/client.zip?token=s3cret&x=1 failed"
                           << "GET https://cdn.example/p/client.zip?… failed";
    // A fragment is cut like a query and leaves the same "?…", although the text had no question
    // mark.
    QTest::newRow("fragment") << "see http://h:8443/a#secret" << "see http://h:8443/a?…";
    // The closing quote ends the URL and is kept; without that rule the cut would run on to the
    // next space.
    QTest::newRow("quoted") << "url \"https://h/a?k=v\" end" << "url \"https://h/a?…\" end";
    QTest::newRow("two") << "https://a/x?1 and https://b/y?2" << "https://a/x?… and https://b/y?…";
    QTest::newRow("no query") << "https://h/path/file.zip" << "https://h/path/file.zip";
    QTest::newRow("question without url") << "why? because" << "why? because";
    QTest::newRow("scheme with plus") << "svn+ssh://h/r?x=1 ok" << "svn+ssh://h/r?… ok";
    // A scheme starts at a letter, so the URL begins at "h" and the 9 before it is ordinary text
    // that stays. In the next row no letter stands before "://", so there is no URL and the text
    // is unchanged.
    QTest::newRow("scheme starts at a letter") << "9http://h?x" << "9http://h?…";
    QTest::newRow("no letter before ://") << "1://h?x" << "1://h?x";
    QTest::newRow("after text and a colon") << "see:https://h/a?k=v" << "see:https://h/a?…";
    // The space ends the first URL, and the search must go on behind it to reach the query of the
    // second.
    QTest::newRow("query only on the second") << "a://b c://d?x" << "a://b c://d?…";
    // The URL is over at the space, so the later question mark belongs to plain text and "c"
    // stays.
    QTest::newRow("space before the question") << "http://h/a b?c" << "http://h/a b?c";
    QTest::newRow("in single quotes") << "x'https://h/?q'y" << "x'https://h/?…'y";
}

void TestSetupModes::urlQueriesAreCut()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(velmor::installlog::withoutUrlQueries(text), expected);
}

// Message number, message text and cause are combined differently in the rows, since no single one
// decides the exit code: kMsgDownload alone leads to the network, integrity and disk codes.
void TestSetupModes::failureKinds_data()
{
    using namespace velmor::installlog;
    using namespace velmor::worker;
    QTest::addColumn<int>("messageId");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("exitCode");
    const QString download = QString::fromUtf8(kTextDownloadFailed);
    QTest::newRow("timeout") << int(kMsgDownload) << download << "timeout" << int(kExitNetwork);
    QTest::newRow("host") << int(kMsgUpdateInfo) << QString::fromUtf8(kTextUpdateInfoFailed) << "host-not-found"
                          << int(kExitNetwork);
    // The message is empty here, so the cause has to be enough for the network code.
    QTest::newRow("certificate") << int(kMsgUpdateInfo) << QString() << "certificate" << int(kExitNetwork);
    QTest::newRow("http") << int(kMsgDownload) << download << "http" << int(kExitNetwork);
    // Now the cause is missing instead, and a failed update query still has to count as a network
    // failure.
    QTest::newRow("update info without cause") << int(kMsgUpdateInfo) << QString::fromUtf8(kTextUpdateInfoFailed)
                                               << "" << int(kExitNetwork);
    QTest::newRow("check") << int(kMsgDownload) << QString::fromUtf8(kTextPackageCheckFailed) << "check-failed"
                           << int(kExitIntegrity);
    QTest::newRow("damaged") << int(kMsgExtraction) << QString::fromUtf8(kTextPackageDamaged)
                             << "package-damaged" << int(kExitIntegrity);
    QTest::newRow("disk full") << int(kMsgExtraction) << QString::fromUtf8(kTextDiskFull) << "disk-full"
                               << int(kExitDisk);
    // Without a cause the text decides: this one means the disk, although the same message number
    // with the download text means the network.
    QTest::newRow("write failed") << int(kMsgDownload) << QString::fromUtf8(kTextWriteFileFailed) << ""
                                  << int(kExitDisk);
    QTest::newRow("install folder") << int(kMsgExtraction) << QString::fromUtf8(kTextCreateFileFailed) << ""
                                    << int(kExitAccess);
    QTest::newRow("files in use") << int(kMsgExtraction) << QString::fromUtf8(kTextInstallFilesFailed) << ""
                                  << int(kExitAccess);
    // Neither text nor cause is known, which must end in the general failure code and not in one
    // of the specific ones.
    QTest::newRow("unknown") << int(kMsgExtraction) << QStringLiteral("?") << "" << int(kExitOtherFailure);
}

void TestSetupModes::failureKinds()
{
    QFETCH(int, messageId);
    QFETCH(QString, message);
    QFETCH(QString, cause);
    QFETCH(int, exitCode);
    velmor::ui::WorkerResult result;
    result.code = -1;
    result.message = message;
    // For rows with an empty cause the field stays as constructed, so they test a result that
    // carries no cause at all.
    if (!cause.isEmpty())
        result.cause = QJsonObject{{QStringLiteral("kind"), cause}};
    QCOMPARE(int(velmor::installlog::failureExitCode(messageId, result)), exitCode);
}

// In rows marked bad the other expected values are fillers: arguments() returns before comparing
// them.
void TestSetupModes::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("bad");
    const QString sep = QDir::separator();
#ifdef Q_OS_WIN
    // The folders differ by platform because a path counts as absolute only in the platform's own
    // form.
    const QString base = QStringLiteral("C:\\Games");
    const QString logFile = QStringLiteral("C:\\logs\\setup.log");
#else
    const QString base = QStringLiteral("/opt/Games");
    const QString logFile = QStringLiteral("/var/tmp/setup.log");
#endif
    QTest::newRow("none") << QStringList() << false << "" << "" << false;
    QTest::newRow("silent") << QStringList{"/S"} << true << "" << "" << false;
    QTest::newRow("silent, Linux form") << QStringList{"--silent"} << true << "" << "" << false;
    // The folder option takes the rest of the line: the split words are joined again with single
    // spaces and a separator is added, giving "/opt/Games/My Cloud PC/" on Linux.
    QTest::newRow("folder last, with spaces")
        << QStringList{"/S", "/D=" + base + sep + "My", "Cloud", "PC"} << true << base + sep + "My Cloud PC" + sep
        << "" << false;
    // "/LOG=x" comes after the folder option and so becomes part of the folder's name, and the log
    // stays unset. A log option has to stand before the folder.
    QTest::newRow("folder takes what follows")
        << QStringList{"--silent", "--dir=" + base, "/LOG=x"} << true << base + " /LOG=x" + sep << "" << false;
    QTest::newRow("log") << QStringList{"/LOG=" + logFile, "/S"} << true << "" << logFile << false;
    QTest::newRow("log with the window") << QStringList{"--log=" + logFile} << false << "" << logFile << false;
    // "offscreen" must be taken as the value of "-platform"; a bare word on its own is refused, as
    // the "install" row shows.
    QTest::newRow("toolkit options") << QStringList{"-platform", "offscreen", "-reverse"} << false << "" << ""
                                     << false;
    QTest::newRow("lower-case s") << QStringList{"/s"} << false << "" << "" << true;
    QTest::newRow("unknown") << QStringList{"/S", "/Q"} << false << "" << "" << true;
    QTest::newRow("word") << QStringList{"install"} << false << "" << "" << true;
    QTest::newRow("relative folder") << QStringList{"/S", "/D=Games"} << false << "" << "" << true;
    QTest::newRow("empty folder") << QStringList{"/S", "/D="} << false << "" << "" << true;
    // A folder is accepted only together with the silent mode, while a log file may also be given
    // for a run with the window.
    QTest::newRow("folder without /S") << QStringList{"/D=" + base} << false << "" << "" << true;
    QTest::newRow("relative log") << QStringList{"/S", "/LOG=setup.log"} << false << "" << "" << true;
    // The trailing separator marks the path as a folder, which is refused although the path is
    // absolute.
    QTest::newRow("log is a folder") << QStringList{"/S", "/LOG=" + base + sep} << false << "" << "" << true;
}

void TestSetupModes::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, silent);
    QFETCH(QString, folder);
    QFETCH(QString, log);
    QFETCH(bool, bad);
    // The raw command line is empty, so the folder has to come from the split arguments alone.
    const velmor::silent::SetupArguments parsed = parseSetupArguments(arguments, QString());
    QCOMPARE(!parsed.error.isEmpty(), bad);
    if (bad)
        return;
    QCOMPARE(parsed.silent, silent);
    QCOMPARE(parsed.installDirectory, folder);
    QCOMPARE(parsed.logFile, log);
}

void TestSetupModes::installFolderFromTheRawCommandLine()
{
    // Windows hands the whole line over: spaces inside the folder stay as
    // they were typed, quotes around the program are skipped.
    const QString line = QStringLiteral("\"C:\\Users\\a b\\VelmorSetup.exe\" /S /D=C:\\Program Files\\My  Cloud ");
    // Splitting loses the two spaces between "My" and "Cloud"; joining these words would give one,
    // so the exact folder is found only in the raw line.
    const QStringList split{"/S", "/D=C:\\Program", "Files\\My", "Cloud"};
    const auto parsed = parseSetupArguments(split, line);
#ifdef Q_OS_WIN
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // Both inner spaces survive, while the blank at the end of the line is dropped before the
    // separator is added.
    QCOMPARE(parsed.installDirectory, QStringLiteral("C:\\Program Files\\My  Cloud\\"));
#else
    // Not an absolute folder here: refused as on a Linux command line.
    QVERIFY(!parsed.error.isEmpty());
#endif
}

QTEST_GUILESS_MAIN(TestSetupModes)
#include "tst_setupmodes.moc"
