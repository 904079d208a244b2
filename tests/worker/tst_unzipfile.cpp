// The extraction step on real files: a package downloaded and unpacked
// into an empty install directory and over an earlier installation, its
// progress messages, files in use moved aside, the failures that must not
// end in "installed", and what is checked before anything is written.
#include "installfolderchecks.h"
#include "privatemounts.h"
#include "workertestsupport.h"

#include "zipbuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegExp>
#include <QTemporaryDir>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ziptest;
using velmor::testing::HttpsTestServer;

namespace {

const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kEventPath = QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke");
const QString kPackagePath = QStringLiteral("/pkg/client.zip");

QStringList g_log;

void collectLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}

class ExtractionProbe : public KqInstallThread
{
public:
    using KqInstallThread::KqInstallThread;
    using KqInstallThread::DownloadFile;
    using KqInstallThread::GetDownloadUrl;
    using KqInstallThread::UnZipFile;
    using KqInstallThread::m_strInstallPath;
    using KqInstallThread::m_strZipPath;

    // The extraction as a run makes it: committed once it succeeded.
    bool extractAndCommit() { return UnZipFile() && CommitInstallation(); }
};

QByteArray packageBytes(const std::vector<TestEntry> &entries)
{
    const std::string bytes = buildArchive(entries).bytes;
    return QByteArray(bytes.data(), int(bytes.size()));
}

// A program that runs for a while when started: the stand-in for the
// client whose file the package replaces.
QString runningProgramSource()
{
#ifdef _WIN32
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sleeper_win.exe");
#else
    return QStringLiteral("/bin/sleep");
#endif
}

// True when the running program's file cannot be opened for writing, as
// for a client that runs while it is updated.
bool busyForWriting(const QString &path)
{
#ifdef _WIN32
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                      GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
#endif
}

// Renames from over an existing to.
bool renameOver(const QString &from, const QString &to)
{
#ifdef _WIN32
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING)
           != 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

bool logContains(const QString &text)
{
    for (const QString &line : g_log) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Everything below a folder as one text per name, links never followed:
// type, permission bits (on POSIX) and content (or link text). Two
// snapshots are equal when the trees are equal byte for byte and mode for
// mode.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
#ifdef _WIN32
        const QFileInfo info(path);
        QString description = info.isSymLink() ? QStringLiteral("link ") + info.symLinkTarget()
                              : info.isDir()   ? QStringLiteral("folder")
                                               : QStringLiteral("file ") + QString::fromLatin1(fileContents(path).toHex());
#else
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            tree.insert(path, QStringLiteral("<lstat failed>"));
            continue;
        }
        QString description = QString::number(st.st_mode, 8) + QLatin1Char(' ');
        if (S_ISREG(st.st_mode))
            description += QString::fromLatin1(fileContents(path).toHex());
        else if (S_ISLNK(st.st_mode))
            description += QFile::symLinkTarget(path);
#endif
        tree.insert(path.mid(root.size()), description);
    }
    return tree;
}

// What differs between two snapshots, for the failure text; empty when
// they are equal.
QString treeDifference(const QMap<QString, QString> &expected, const QMap<QString, QString> &actual)
{
    QStringList lines;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing %1").arg(it.key());
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("changed %1: %2 -> %3")
                         .arg(it.key(), it.value().left(40), actual.value(it.key()).left(40));
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("added %1").arg(it.key());
    }
    return lines.join(QLatin1Char('\n'));
}

#define COMPARE_TREES(expected, actual)                                                            \
    do {                                                                                           \
        const QString difference = treeDifference((expected), (actual));                           \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                    \
    } while (false)

} // namespace

class UnZipFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(collectLog);
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.setRoute(kEventPath, jsonReply("{}")));
        m_program = fileContents(runningProgramSource());
        QVERIFY2(!m_program.startsWith("<missing>"), qPrintable(runningProgramSource()));
    }

    void init()
    {
        g_log.clear();
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_install = m_dir->filePath(QStringLiteral("install")) + QLatin1Char('/');
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply("{\"zipUrl\":\""
                                                         + m_server.url(kPackagePath).toUtf8() + "\"}")));
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_dir->path()));
    }

    void cleanup()
    {
        for (const QString &volume : m_volumes)
            velmor::testing::unmount(volume);
        m_volumes.clear();
        stopPrograms();
    }

    // A package of nested folders, an empty file and an executable, into
    // an empty directory and then over that installation.
    void installsFreshAndOverAnEarlierInstallation()
    {
        const std::vector<TestEntry> first = {
            unixFile("OrvaneClient.exe", "client v1", 0100755),
            folderEntry("data/"),
            unixFile("data/cfg/settings.ini", "[a]\nx=1\n"),
            unixFile("empty.txt", ""),
            unixFile("lib/中文.dll", std::string(70000, 'L')),
        };
        QList<WorkerMessage> messages;
        QVERIFY(extract(first, &messages));
        QCOMPARE(messages.size(), 5);
        for (int i = 0; i < messages.size(); ++i) {
            QCOMPARE(messages[i].id, 1003);
            const QByteArray expected = "{\n    \"code\": 0,\n    \"recv\": " + QByteArray::number(i + 1)
                                        + ",\n    \"total\": 5\n}\n";
            QCOMPARE(messages[i].text.toUtf8(), expected);
        }
        QCOMPARE(fileContents(m_install + "OrvaneClient.exe"), QByteArray("client v1"));
        QVERIFY(QFileInfo(m_install + "OrvaneClient.exe").isExecutable());
        QCOMPARE(fileContents(m_install + "data/cfg/settings.ini"), QByteArray("[a]\nx=1\n"));
        QCOMPARE(QFileInfo(m_install + "empty.txt").size(), qint64(0));
        QVERIFY(QFileInfo(m_install + "empty.txt").isFile());
        QCOMPARE(fileContents(m_install + QStringLiteral("lib/中文.dll")), QByteArray(70000, 'L'));

        const std::vector<TestEntry> second = {
            unixFile("OrvaneClient.exe", "client v2", 0100755),
            unixFile("data/cfg/settings.ini", "[a]\nx=2\n"),
            unixFile("empty.txt", ""),
        };
        QVERIFY(extract(second, &messages));
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.last().recv(), qint64(3));
        QCOMPARE(fileContents(m_install + "OrvaneClient.exe"), QByteArray("client v2"));
        QCOMPARE(fileContents(m_install + "data/cfg/settings.ini"), QByteArray("[a]\nx=2\n"));
        QCOMPARE(backupsIn(m_install), QStringList());
    }

    void emptyPackageSendsNothing()
    {
        QList<WorkerMessage> messages;
        QVERIFY(extract({}, &messages));
        QVERIFY(messages.isEmpty());
    }

    void unopenablePackageEndsTheRun_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("文件不存在");
        QTest::newRow("not a zip archive") << QByteArray(5000, 'z') << QStringLiteral("不是有效的 zip 压缩包");
    }

    void unopenablePackageEndsTheRun()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, reason);
        ExtractionProbe worker(m_install);
        if (!package.isEmpty()) // else the step runs without a download
            QVERIFY(download(&worker, package));
        MessageLog log(&worker, Qt::DirectConnection);
        QVERIFY(!worker.UnZipFile());
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages[0].id, 1003);
        QCOMPARE(log.messages[0].code(), -1);
        QCOMPARE(log.messages[0].message(), QStringLiteral("安装包已损坏，请重新运行安装程序！"));
        QVERIFY2(log.messages[0].error().contains(reason), qPrintable(log.messages[0].error()));
    }

    void installDirectoryThatCannotBeCreated()
    {
        QFile blocker(m_dir->filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ExtractionProbe worker(m_dir->filePath(QStringLiteral("a-file/install/")));
        QVERIFY(download(&worker, packageBytes({unixFile("x", "x")})));
        MessageLog log(&worker, Qt::DirectConnection);
        QVERIFY(!worker.UnZipFile());
        QCOMPARE(log.messages.size(), 1);
        // The folder that cannot be written, for the advice to name.
        QCOMPARE(log.messages[0].json,
                 (QJsonObject{{"code", -1},
                              {"error", QStringLiteral("创建安装目录失败")},
                              {"message", QStringLiteral("创建文件失败，请确认是否拥有管理员权限！")},
                              {"cause", QJsonObject{{"kind", "access-denied"},
                                                    {"folder", QDir::toNativeSeparators(
                                                                   m_dir->filePath(QStringLiteral("a-file/install/")))}}}}));
    }

    // An unreadable record is skipped without a progress message, every
    // other entry is still tried, and the run does not end "installed":
    // none of them stays.
    void unreadableRecordFailsTheRunAfterTheRest()
    {
        std::vector<TestEntry> entries;
        for (int i = 0; i < 10; ++i)
            entries.push_back(unixFile("f" + std::to_string(i), "content"));
        entries[4].method = 12;
        QList<WorkerMessage> messages;
        QVERIFY(!extract(entries, &messages));
        QCOMPARE(messages.size(), 10);
        QList<qint64> received;
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(messages[i].code(), 0);
            QCOMPARE(messages[i].total(), qint64(10));
            received.append(messages[i].recv());
        }
        QCOMPARE(received, (QList<qint64>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
        QCOMPARE(messages[9].code(), -1);
        QCOMPARE(messages[9].message(), QStringLiteral("安装文件失败，请关闭客户端后重试！"));
        QCOMPARE(messages[9].error(), QStringLiteral("1 个文件安装失败，第一个：#4（错误码 0x700）"));
        QVERIFY(QDir(m_install).isEmpty());
    }

#ifndef _WIN32
    // Damaged new data never costs the file it was meant to replace: the
    // old one stays byte for byte and mode for mode, writable or not, and
    // nothing of the attempt is left beside it.
    void damagedDataLeavesThePreviousFileIntact_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("writable") << 0640;
        QTest::newRow("read-only") << 0440;
    }

    void damagedDataLeavesThePreviousFileIntact()
    {
        QFETCH(int, mode);
        QVERIFY(QDir().mkpath(m_install));
        const QString target = m_install + "client.cfg";
        writeFile(target, "previous");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
        const auto before = snapshot(m_install);
        TestEntry damaged = unixFile("client.cfg", "new content");
        damaged.crc = crcOf("something else");
        const std::vector<TestEntry> entries = {damaged, unixFile("other.txt", "fine")};

        QList<WorkerMessage> messages;
        QVERIFY(!extract(entries, &messages));
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0].recv(), qint64(1));
        QCOMPARE(messages[1].recv(), qint64(2));
        QCOMPARE(messages[2].code(), -1);
        QCOMPARE(messages[2].error(), QStringLiteral("1 个文件安装失败，第一个：client.cfg（错误码 0x5000000）"));
        COMPARE_TREES(before, snapshot(m_install));

        // The same file, now with good data, replaces it.
        QVERIFY(extract({unixFile("client.cfg", "new content", 0100600)}, &messages));
        QCOMPARE(fileContents(target), QByteArray("new content"));
        QCOMPARE(QFileInfo(target).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(backupsIn(m_install), QStringList());
    }

    // One entry that fails undoes the whole update: replaced files come
    // back, added files and folders go, modes are what they were.
    void failedUpdateLeavesTheTreeAsItWas()
    {
        const std::vector<TestEntry> first = {
            unixFile("OrvaneClient.exe", "client v1", 0100755),
            folderEntry("data/"),
            unixFile("data/config.json", "{v1}", 0100600),
            unixFile("data/readonly.dat", "kept", 0100444),
            unixFile("lib/libcore.so", std::string(50000, '1'), 0100755),
        };
        QList<WorkerMessage> messages;
        QVERIFY(extract(first, &messages));
        QVERIFY(QFile::setPermissions(m_install + "data", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto before = snapshot(m_install);

        TestEntry damaged = unixFile("z-last.bin", std::string(40000, 'z'));
        damaged.crc = 7;
        const std::vector<TestEntry> second = {
            unixFile("OrvaneClient.exe", "client v2", 0100755),
            unixFile("data/config.json", "{v2}", 0100644),
            unixFile("data/readonly.dat", "replaced", 0100644),
            unixFile("lib/libcore.so", std::string(60000, '2'), 0100755),
            folderEntry("plugins/new/"),
            unixFile("plugins/new/deep/p.dll", "plugin"),
            unixFile("added.txt", "added"),
            damaged,
        };
        QVERIFY(!extract(second, &messages));
        QCOMPARE(messages.last().code(), -1);
        QCOMPARE(messages.last().message(), QStringLiteral("安装文件失败，请关闭客户端后重试！"));
        QCOMPARE(messages.last().error(), QStringLiteral("1 个文件安装失败，第一个：z-last.bin（错误码 0x5000000）"));
        COMPARE_TREES(before, snapshot(m_install));
    }

    // Links below the install directory are never followed: not as a
    // folder on an entry's way (the entry fails, nothing is written
    // through it) and not at the target itself (the link is replaced by
    // the file; what it pointed at keeps its content and mode).
    void linksBelowTheInstallDirectoryAreNotFollowed()
    {
        QVERIFY(QDir().mkpath(m_install));
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        const QString victim = m_dir->filePath(QStringLiteral("victim"));
        QVERIFY(QDir().mkpath(outside));
        writeFile(victim, "victim");
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(QStringLiteral("../outside"), m_install + "data"));
        QVERIFY(QFile::link(QStringLiteral("../victim"), m_install + "client.cfg"));
        const auto before = snapshot(m_install);
        QVERIFY(snapshot(outside).isEmpty());

        QList<WorkerMessage> messages;
        QVERIFY(!extract({unixFile("client.cfg", "config", 0100666), unixFile("data/cfg/evil.ini", "evil")},
                         &messages));
        QCOMPARE(messages.last().error(), QStringLiteral("1 个文件安装失败，第一个：data/cfg/evil.ini（错误码 0x200）"));
        QVERIFY(QDir(outside).isEmpty());
        QCOMPARE(fileContents(victim), QByteArray("victim"));
        COMPARE_TREES(before, snapshot(m_install));

        QVERIFY(extract({unixFile("client.cfg", "config", 0100666)}, &messages));
        QCOMPARE(fileContents(victim), QByteArray("victim"));
        QCOMPARE(QFileInfo(victim).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!QFileInfo(m_install + "client.cfg").isSymLink());
        QCOMPARE(fileContents(m_install + "client.cfg"), QByteArray("config"));
        // Never writable by group or others, whatever the package says.
        QCOMPARE(QFileInfo(m_install + "client.cfg").permissions() & 0x7077,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(QFileInfo(m_install + "data").isSymLink());
        QVERIFY(QDir(outside).isEmpty());
    }

    // A FIFO at a target is replaced, never opened: the run ends.
    void fifoAtATargetIsReplacedWithoutWaiting()
    {
        QVERIFY(QDir().mkpath(m_install));
        const QByteArray fifo = QFile::encodeName(m_install + "pipe.dat");
        QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
        ExtractionProbe worker(m_install);
        QVERIFY(download(&worker, packageBytes({unixFile("pipe.dat", "data")})));
        MessageLog log(&worker, Qt::DirectConnection);
        bool result = false;
        QThread *thread = QThread::create([&] { result = worker.extractAndCommit(); });
        thread->start();
        const bool ended = thread->wait(20000);
        if (!ended) {
            // Release the blocked open so that the thread can end.
            const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            thread->wait(20000);
            if (reader >= 0)
                ::close(reader);
        }
        delete thread;
        QVERIFY2(ended, "the extraction waited on the FIFO");
        QVERIFY(result);
        QVERIFY(QFileInfo(m_install + "pipe.dat").isFile());
        QCOMPARE(fileContents(m_install + "pipe.dat"), QByteArray("data"));
    }

    // A folder entry whose folder cannot be made is a failed entry.
    void folderEntryThatCannotBeMadeFails()
    {
        QVERIFY(QDir().mkpath(m_install));
        writeFile(m_install + "data", "a file where the folder goes");
        QList<WorkerMessage> messages;
        QVERIFY(!extract({folderEntry("data/"), unixFile("other.txt", "x")}, &messages));
        QCOMPARE(messages.last().error(), QStringLiteral("1 个文件安装失败，第一个：data/（错误码 0x200）"));
        QCOMPARE(fileContents(m_install + "data"), QByteArray("a file where the folder goes"));
    }

    // A library that a running program has mapped is replaced by a new
    // file, not rewritten: the program goes on reading its old mapping.
    void mappedLibraryKeepsWorkingDuringAnUpdate()
    {
        QVERIFY(QDir().mkpath(m_install + "lib"));
        const QString library = m_install + "lib/libclient.so";
        const QByteArray old(4 * 1024 * 1024, 'o');
        writeFile(library, old);
        auto *mapper = new QProcess;
        m_running.append(mapper);
        mapper->setProcessChannelMode(QProcess::MergedChannels);
        // Maps the file as the dynamic loader does and reads every page of
        // it again and again, saying so after each full pass.
        mapper->start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QStringLiteral(
                           "import mmap, sys\n"
                           "f = open(sys.argv[1], 'rb')\n"
                           "m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)\n"
                           "while True:\n"
                           "    s = sum(m[i] for i in range(0, len(m), 4096))\n"
                           "    print(s, flush=True)\n"),
                       library});
        QVERIFY(mapper->waitForReadyRead(10000));
        const QByteArray firstPass = mapper->readLine().trimmed();

        QList<WorkerMessage> messages;
        QVERIFY(extract({unixFile("lib/libclient.so", "v2")}, &messages));
        QCOMPARE(fileContents(library), QByteArray("v2"));
        // Two more full passes after the update, with the old sums.
        for (int pass = 0; pass < 2; ++pass) {
            QByteArray line;
            while (line.isEmpty() && mapper->state() == QProcess::Running) {
                if (!mapper->canReadLine())
                    mapper->waitForReadyRead(10000);
                line = mapper->readLine().trimmed();
            }
            QCOMPARE(line, firstPass);
        }
        QCOMPARE(mapper->state(), QProcess::Running);
    }

#endif

    // A running program cannot be opened for writing (ETXTBSY on Linux, a
    // sharing violation on Windows) and is not: a new file takes its name
    // and the program runs on from its old one. Linux lets that old file be
    // removed once the update is committed; Windows does not, so it stays
    // as "<name>_old" until a later update removes it.
    void runningProgramIsReplacedAndKeepsRunning()
    {
        QVERIFY(QDir().mkpath(m_install));
        const QString client = m_install + "OrvaneClient.exe";
        writeFile(client, m_program);
        QVERIFY(QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner));
        startProgram(client);
        QVERIFY2(busyForWriting(client), "a running program must be busy");
        // Eight threads stage the rest of the package around it.
        setExtractionThreads(8);

        QByteArray previous = m_program;
        for (const QByteArray &version : {QByteArray("version 2"), QByteArray("version 3")}) {
            const QByteArray program = m_program + version;
            std::vector<TestEntry> entries = {unixFile("data/big.pak", std::string(3000000, 'b'))};
            for (int i = 0; i < 40; ++i)
                entries.push_back(unixFile("plugins/p" + std::to_string(i) + ".dll", noise(20000, i)));
            entries.insert(entries.begin() + 20, unixFile("OrvaneClient.exe", program.toStdString(), 0100755));
            g_log.clear();
            QList<WorkerMessage> messages;
            QVERIFY(extract(entries, &messages));
            QCOMPARE(messages.size(), 42);
            for (int i = 0; i < messages.size(); ++i) {
                QCOMPARE(messages[i].code(), 0);
                QCOMPARE(messages[i].recv(), qint64(i + 1));
            }
            QCOMPARE(fileContents(client), program);
            QVERIFY(QFileInfo(client).isExecutable());
            QCOMPARE(m_running.last()->state(), QProcess::Running);
#ifdef _WIN32
            QCOMPARE(fileContents(client + "_old"), previous);
            QVERIFY(logContains(QStringLiteral("old file Name")));
            // The program whose file that was has ended when the user
            // updates again: the next update removes it first.
            stopPrograms();
#else
            QStringList names = QDir(m_install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            names.sort();
            QCOMPARE(names, (QStringList{"OrvaneClient.exe", "data", "plugins"}));
            QVERIFY(!logContains(QStringLiteral("old file Name")));
#endif
            startProgram(client);
            previous = program;
        }
    }

    // The demo package on one, two and eight threads: the same files and
    // the same messages, one per entry in entry order.
    void demoPackageOnAnyNumberOfThreads()
    {
        QFile demo(QStringLiteral(VELMOR_DEMO_PACKAGE));
        QVERIFY2(demo.open(QIODevice::ReadOnly), qPrintable(demo.fileName()));
        const QByteArray package = demo.readAll();
        QMap<QString, QString> oneThreadsTree;
        QList<WorkerMessage> oneThreadsMessages;
        for (const int threads : {1, 2, 8}) {
            QVERIFY(QDir(m_install).removeRecursively());
            setExtractionThreads(threads);
            ExtractionProbe worker(m_install);
            QVERIFY(download(&worker, package));
            MessageLog log(&worker, Qt::DirectConnection);
            QVERIFY(worker.extractAndCommit());
            const QList<WorkerMessage> messages = log.withId(1003);
            QVERIFY(messages.size() > 50);
            for (int i = 0; i < messages.size(); ++i)
                QCOMPARE(messages[i].recv(), qint64(i + 1));
            if (threads == 1) {
                oneThreadsTree = snapshot(m_install);
                oneThreadsMessages = messages;
                continue;
            }
            QCOMPARE(messages.size(), oneThreadsMessages.size());
            for (int i = 0; i < messages.size(); ++i)
                QCOMPARE(messages[i].text, oneThreadsMessages[i].text);
            COMPARE_TREES(oneThreadsTree, snapshot(m_install));
        }
    }

    // Forward slashes in the install directory: afterwards both fields use
    // the system's separators, and the paths still work for later steps.
    void forwardSlashInstallDirectory()
    {
        const QString zipPath = m_dir->filePath(QStringLiteral("client.zip"));
        ExtractionProbe worker(m_install);
        QVERIFY(download(&worker, packageBytes({folderEntry("data/"), unixFile("sub\\win.txt", "w")})));
        MessageLog log(&worker, Qt::DirectConnection);
        QVERIFY(worker.extractAndCommit());
        QCOMPARE(worker.m_strInstallPath, QDir::toNativeSeparators(m_install));
        QCOMPARE(worker.m_strZipPath, QDir::toNativeSeparators(zipPath));
#ifdef _WIN32
        QVERIFY(!worker.m_strInstallPath.contains(QLatin1Char('/')));
#endif
        QCOMPARE(fileContents(m_install + "sub/win.txt"), QByteArray("w"));
        QFile idFile(worker.m_strInstallPath + QStringLiteral("/data/info.txt"));
        QVERIFY(idFile.open(QIODevice::WriteOnly));
        QVERIFY(QFileInfo::exists(worker.m_strZipPath));
    }

    // Forty entries over one compressed block (a zip bomb): the package is
    // damaged, and nothing is written.
    void overlappingEntriesAreRefused()
    {
        QList<WorkerMessage> messages;
        QVERIFY(!extract(entriesOverOneBlock(40, 1024 * 1024), &messages));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].code(), -1);
        QCOMPARE(messages[0].message(), QStringLiteral("安装包已损坏，请重新运行安装程序！"));
        QCOMPARE(QDir(m_install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A package that declares nearly 2^64 bytes: the megabytes it needs are
    // rounded up without overflowing.
    void shortfallNearTheLargestSize()
    {
        const QString shortfall = velmor::worker::freeSpaceShortfall(m_dir->path(), ~quint64(0));
        QVERIFY2(shortfall.startsWith(QStringLiteral("需要 17592186044416 MB，可用 ")), qPrintable(shortfall));
    }

#ifndef Q_OS_WIN
    // A power cut between making and removing the write probe leaves it;
    // the next run removes it, but only from a folder nobody else can
    // change, and never through a link.
    void staleWriteProbesGoOnlyWhereNobodyElseWrites()
    {
        QVERIFY(QDir().mkpath(m_install));
        const QString probe = m_install + QStringLiteral("velmor-write-probe-AbC123");
        const QString link = m_install + QStringLiteral("velmor-write-probe-link");
        const QString target = m_dir->filePath(QStringLiteral("target"));
        writeFile(probe, QByteArray());
        writeFile(target, "kept");
        QVERIFY(QFile::link(target, link));
        velmor::worker::removeStaleWriteProbes(m_install);
        QVERIFY(!QFileInfo::exists(probe));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(fileContents(target), QByteArray("kept"));

        // Anyone may write the folder now: what stands there may be theirs.
        writeFile(probe, QByteArray());
        QVERIFY(::chmod(QFile::encodeName(m_install).constData(), 0777) == 0);
        velmor::worker::removeStaleWriteProbes(m_install);
        QVERIFY(QFileInfo::exists(probe));
    }
#endif

#ifdef __linux__
    // The package's files against a small volume: when what the entries
    // declare does not fit, the step says so before it writes anything.
    void tooLittleFreeSpace_data()
    {
        QTest::addColumn<bool>("earlierInstallation");
        QTest::addColumn<int>("megabytes"); // declared by the package, in two files
        QTest::addColumn<bool>("fits");
        QTest::newRow("fresh, too big") << false << 3 << false;
        QTest::newRow("over an earlier installation, too big") << true << 3 << false;
        QTest::newRow("fits") << true << 1 << true;
    }

    void tooLittleFreeSpace()
    {
        QFETCH(bool, earlierInstallation);
        QFETCH(int, megabytes);
        QFETCH(bool, fits);
        const QString volume = m_dir->filePath(QStringLiteral("volume"));
        QVERIFY(QDir().mkpath(volume));
        QString error;
        VELMOR_REQUIRE_AS_ROOT(velmor::testing::mountSmallVolume(volume, 2 * 1024 * 1024, false, &error), error);
        m_volumes.append(volume);
        const QString install = volume + QStringLiteral("/velmor/");
        if (earlierInstallation) {
            QVERIFY(QDir().mkpath(install));
            writeFile(install + "OrvaneClient.exe", "client v1");
        }
        const QStringList before = QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const std::string half(std::size_t(megabytes) * 512 * 1024, '\0');
        QList<WorkerMessage> messages;
        const bool installed = extract({unixFile("OrvaneClient.exe", "client v2"), unixFile("data/a.pak", half),
                                        unixFile("data/b.pak", half)},
                                       &messages, install);
        QCOMPARE(installed, fits);
        if (fits) {
            QCOMPARE(fileContents(install + "OrvaneClient.exe"), QByteArray("client v2"));
            return;
        }
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].code(), -1);
        QCOMPARE(messages[0].message(), QStringLiteral("磁盘空间不足，请清理磁盘后重试！"));
        QRegExp figures(QStringLiteral("需要 (\\d+) MB，可用 (\\d+) MB"));
        QVERIFY2(figures.exactMatch(messages[0].error()), qPrintable(messages[0].error()));
        QCOMPARE(figures.cap(1).toInt(), megabytes + 1); // the client's bytes round up
        QVERIFY(figures.cap(2).toInt() <= 2);
        // The same figures in bytes, for the advice.
        const QJsonObject cause = messages[0].json.value("cause").toObject();
        QCOMPARE(cause.value("kind").toString(), QStringLiteral("disk-full"));
        QCOMPARE(qint64(cause.value("needed").toDouble()), qint64(megabytes) * 1024 * 1024 + 9);
        QVERIFY(cause.value("free").toDouble(-1) >= 0 && cause.value("free").toDouble() <= 2 * 1024 * 1024);
        // Nothing touched: no folder made, the earlier client as it was.
        QCOMPARE(QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (earlierInstallation) {
            QCOMPARE(QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"OrvaneClient.exe"});
            QCOMPARE(fileContents(install + "OrvaneClient.exe"), QByteArray("client v1"));
        }
    }
#endif

    // The package beside the installer lies in a folder the user can
    // write. Whatever happens to its name after the check, the checked
    // bytes are the ones installed. (Windows refuses the change itself
    // while the installer holds the package.)
    void packageChangedByNameAfterTheCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed away, another put under its name") << QStringLiteral("swap");
        QTest::newRow("another renamed over it") << QStringLiteral("replace");
#ifdef __linux__
        QTest::newRow("rewritten through its name by another user") << QStringLiteral("rewrite");
#endif
    }

    void packageChangedByNameAfterTheCheck()
    {
        QFETCH(QString, change);
        const QByteArray checked = packageBytes({unixFile("OrvaneClient.exe", "the checked client")});
        const QByteArray other = packageBytes({unixFile("OrvaneClient.exe", "another client"),
                                               unixFile("planted.txt", "planted")});
        QVERIFY(m_server.setRoute(kPackagePath, bytesReply(checked)));
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply("{\"zipUrl\":\"" + m_server.url(kPackagePath).toUtf8()
                                                         + "\",\"zipSha256\":\""
                                                         + QCryptographicHash::hash(checked, QCryptographicHash::Sha256).toHex()
                                                         + "\"}")));
        // A folder anybody may write, as a downloads folder is to its user.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7777)));

        ExtractionProbe worker(m_install);
        QVERIFY(worker.DownloadFile(worker.GetDownloadUrl())); // hashed and checked
        const QString package = worker.m_strZipPath;
        const QString elsewhere = m_dir->filePath(QStringLiteral("other.zip"));
        writeFile(elsewhere, other);
        bool changed = false;
        if (change == QLatin1String("swap")) {
            changed = QFile::rename(package, m_dir->filePath(QStringLiteral("moved.zip")))
                      && QFile::rename(elsewhere, package);
        } else if (change == QLatin1String("replace")) {
            changed = renameOver(elsewhere, package);
        } else {
            // Only the installer's own user may write the file it checked.
            VELMOR_REQUIRE_AS_ROOT(velmor::testing::runningAsRoot(), "another user needs root to be played");
            QProcess other;
            other.start(QStringLiteral("setpriv"),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c",
                         "cat \"$1\" > \"$2\"", "sh", elsewhere, package});
            QVERIFY(other.waitForFinished(10000));
            QVERIFY2(other.exitCode() != 0, "another user rewrote the checked package");
        }
#ifdef _WIN32
        QVERIFY2(!changed, "the package was renamed while the installer held it");
#else
        QVERIFY(changed || change == QLatin1String("rewrite"));
#endif

        MessageLog log(&worker, Qt::DirectConnection);
        QVERIFY(worker.UnZipFile());
        QCOMPARE(fileContents(m_install + "OrvaneClient.exe"), QByteArray("the checked client"));
        QVERIFY(!QFile::exists(m_install + "planted.txt"));
    }

    // Whole runs as the window starts them: a package that installs ends
    // in 1004 after the event report; one with a failed entry does not.
    void wholeRunInstallsAndReports()
    {
        const std::vector<TestEntry> entries = {folderEntry("data/"),
                                                unixFile("OrvaneClient.exe", "client", 0100755),
                                                unixFile("data/readme.txt", "readme")};
        const QList<WorkerMessage> messages = runWorker(entries);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().id, 1004);
        QCOMPARE(messages.last().code(), 0);
        QList<qint64> received;
        for (const WorkerMessage &m : messages) {
            QCOMPARE(m.code(), 0);
            if (m.id == 1003) {
                QCOMPARE(m.total(), qint64(3));
                received.append(m.recv());
            }
        }
        QCOMPARE(received, (QList<qint64>{1, 2, 3}));
        QCOMPARE(fileContents(m_install + "OrvaneClient.exe"), QByteArray("client"));
        QVERIFY(QFile::exists(m_install + "data/info.txt"));
        QCOMPARE(m_server.requests(kEventPath).size(), 1);
        QVERIFY(QDir(m_packageDir->path()).entryList(QDir::Files).isEmpty());
    }

    void wholeRunWithAFailedEntryDoesNotComplete()
    {
        TestEntry damaged = unixFile("data/readme.txt", "readme");
        damaged.crc = 1;
        const QList<WorkerMessage> messages =
            runWorker({folderEntry("data/"), damaged, unixFile("OrvaneClient.exe", "client")});
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().id, 1003);
        QCOMPARE(messages.last().code(), -1);
        QCOMPARE(messages.last().message(), QStringLiteral("安装文件失败，请关闭客户端后重试！"));
        QCOMPARE(messages.last().error(),
                 QStringLiteral("1 个文件安装失败，第一个：data/readme.txt（错误码 0x5000000）"));
        QCOMPARE(messages[messages.size() - 2].recv(), qint64(3));
        for (const WorkerMessage &m : messages)
            QVERIFY(m.id != 1004);
        QVERIFY(!QFile::exists(m_install + "OrvaneClient.exe"));
        QCOMPARE(m_server.requests(kEventPath).size(), 0);
        QVERIFY(!QFile::exists(m_install + "data/info.txt"));
    }

private:
    QList<WorkerMessage> runWorker(const std::vector<TestEntry> &entries)
    {
        m_packageDir.reset(new QTemporaryDir);
        if (!m_packageDir->isValid() || !m_server.clearRequests())
            return {};
        const std::string bytes = buildArchive(entries).bytes;
        if (!m_server.setRoute(kPackagePath,
                               bytesReply(QByteArray(bytes.data(), int(bytes.size())))))
            return {};
        velmor::worker::setWorkerSettingsForTesting(settingsFor(m_server, m_packageDir->path()));
        KqInstallThread worker(m_install);
        MessageLog log(&worker);
        worker.start();
        if (!worker.wait(60000))
            return {};
        QCoreApplication::processEvents();
        return log.messages;
    }

    // The package step as the worker runs it: served by the test server,
    // downloaded into the package folder (m_dir).
    bool download(ExtractionProbe *worker, const QByteArray &package)
    {
        return m_server.setRoute(kPackagePath, bytesReply(package))
               && worker->DownloadFile(m_server.url(kPackagePath));
    }

    // Downloads the package and unpacks it into m_install; messages: those
    // of the extraction (1003).
    bool extract(const std::vector<TestEntry> &entries, QList<WorkerMessage> *messages,
                 const QString &installPath = QString())
    {
        ExtractionProbe worker(installPath.isEmpty() ? m_install : installPath);
        messages->clear();
        if (!download(&worker, packageBytes(entries))) {
            qWarning("the package could not be downloaded");
            return false;
        }
        MessageLog log(&worker, Qt::DirectConnection);
        const bool result = worker.extractAndCommit();
        *messages = log.withId(1003);
        return result;
    }

    void setExtractionThreads(int threads)
    {
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir->path());
        settings.extractionThreads = threads;
        velmor::worker::setWorkerSettingsForTesting(settings);
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    static QStringList backupsIn(const QString &directory)
    {
        QStringList found;
        QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("_old")))
                found.append(path);
        }
        return found;
    }

    void stopPrograms()
    {
        for (QProcess *process : m_running) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        m_running.clear();
    }

    void startProgram(const QString &path)
    {
        auto *process = new QProcess;
        process->start(path, {QStringLiteral("60")});
        QVERIFY(process->waitForStarted(5000));
        m_running.append(process);
    }

    HttpsTestServer m_server;
    QScopedPointer<QTemporaryDir> m_packageDir;
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_install;
    QByteArray m_program;
    QList<QProcess *> m_running;
    QStringList m_volumes;
};

VELMOR_QTEST_MAIN_WITH_PRIVATE_MOUNTS(UnZipFileTest)
#include "tst_unzipfile.moc"
