// The window's handling of the worker's messages: progress, failures, the
// completion screen with the system registration, and starting the
// installed client. Messages go into the window's real slot, queued as the
// worker's would be.
#include "orvanepcupdate.h"
#include "registry.h"
#include "startup/stylesheet.h"
#include "uitestsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardPaths>

#include <unistd.h>

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progress_data();
    void progress();
    void failure_data();
    void failure();
    void completionScreen();
    void registration_data();
    void registration();
    void secondRegistrationOverwrites();
    void machineKeyNotWritable();
    void openNowStartsClient_data();
    void openNowStartsClient();
    void closeAfterCompletion();

private:
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    void openWindow(const QString &installDir = QString());
    void send(int id, const QString &data);
    void complete() { send(1004, QStringLiteral("{\n    \"code\": 0\n}\n")); }
    static QString progressText(qint64 total, qint64 recv)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"code", 0}, {"total", double(total)},
                                                           {"recv", double(recv)}})
                                     .toJson());
    }
    QVariant userValue(const char *name) const
    {
        return velmor::ui::openRegistryKey("HKEY_CURRENT_USER\\Software\\Velmor")->value(name);
    }
    QVariant machineValue(const char *name) const
    {
        return velmor::ui::openRegistryKey(
                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmor")
            ->value(name);
    }
    static QString linkTarget(const QString &link)
    {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
        return length < 0 ? QString() : QString::fromUtf8(target, int(length));
    }
    QString shortcut() const { return m_home->path("home/Desktop") + QStringLiteral("/Velmor云电脑.lnk"); }

    std::unique_ptr<IsolatedHome> m_home;
    OrvanePCUpDate *m_window = nullptr;
};

void TestResults::initTestCase()
{
    velmor::startup::applyBaseStyle();
    velmor::startup::applyStyleSheet(*qApp);
}

void TestResults::init()
{
    m_home = std::make_unique<IsolatedHome>();
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), m_home->path("home/Desktop"));
}

void TestResults::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_home.reset();
}

void TestResults::openWindow(const QString &installDir)
{
    m_window = new OrvanePCUpDate;
    if (!installDir.isEmpty())
        child<QLineEdit>("m_pEdtInstallPath")->setText(installDir);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestResults::send(int id, const QString &data)
{
    QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Qt::QueuedConnection,
                                      Q_ARG(int, id), Q_ARG(QString, data)));
    QCoreApplication::processEvents();
}

void TestResults::progress_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("bar");     // the bar stood at 5 before
    QTest::addColumn<QString>("label");

    QTest::newRow("download quarter") << 1002 << progressText(200, 50) << 12 << "12%";
    QTest::newRow("extraction quarter") << 1003 << progressText(200, 50) << 62 << "62%";
    QTest::newRow("download done") << 1002 << progressText(200, 200) << 50 << "50%";
    QTest::newRow("extraction done") << 1003 << progressText(200, 200) << 100 << "100%";
    QTest::newRow("download overrun") << 1002 << progressText(200, 300) << 75 << "75%";
    QTest::newRow("extraction overrun") << 1003 << progressText(200, 300) << 5 << "125%";
    QTest::newRow("exact thirds") << 1002 << progressText(100, 29) << 14 << "14%";
    QTest::newRow("package over 2 GiB") << 1002 << progressText(3000000000LL, 1500000000LL) << 25 << "25%";
    QTest::newRow("package over 4 GiB, unpacked") << 1003 << progressText(5000000000LL, 5000000000LL) << 100 << "100%";
    QTest::newRow("total 0") << 1002 << progressText(0, 10) << 5 << "5%";
    QTest::newRow("total unknown") << 1002 << progressText(-1, 4096) << 5 << "5%";
    QTest::newRow("total absent") << 1003 << "{\"code\": 0, \"recv\": 3}" << 5 << "5%";
    QTest::newRow("huge recv, tiny total") << 1002 << progressText(1, 4000000000000000000LL) << 5 << "500000%";
    QTest::newRow("huge recv, tiny total, extraction") << 1003 << progressText(3, 3000000000000000LL) << 5 << "500050%";
    QTest::newRow("code 2.5 is success") << 1002 << "{\"code\": 2.5, \"total\": 200, \"recv\": 50}" << 12 << "12%";
    QTest::newRow("update information") << 1001 << "{\"code\": 0}" << 5 << "5%";
    QTest::newRow("unknown id") << 1005 << progressText(200, 50) << 5 << "5%";
    QTest::newRow("not JSON") << 1002 << "total=200" << 5 << "5%";
}

void TestResults::progress()
{
    QFETCH(int, id);
    QFETCH(QString, data);
    QFETCH(int, bar);
    QFETCH(QString, label);
    openWindow();
    send(1002, progressText(100, 10));
    QCOMPARE(child<QProgressBar>("m_pPbDownload")->value(), 5);

    send(id, data);
    QCOMPARE(child<QProgressBar>("m_pPbDownload")->value(), bar);
    QCOMPARE(child<QLabel>("m_pLbProgress")->text(), label);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->text(), QStringLiteral("立即安装"));
}

void TestResults::failure_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("download") << 1002
                              << "{\"code\": -1, \"message\": \"下载失败\", \"error\": \"timeout\"}"
                              << "下载失败\rtimeout";
    QTest::newRow("no texts") << 1001 << "{\"code\": -1}" << "\r";
    QTest::newRow("any id, other code") << 7 << "{\"code\": 3, \"message\": \"m\"}" << "m\r";
}

void TestResults::failure()
{
    QFETCH(int, id);
    QFETCH(QString, data);
    QFETCH(QString, text);
    openWindow();

    const auto box = answerNextBox(QMessageBox::Ok);
    send(id, data);
    QTRY_VERIFY(box->shown);
    QCOMPARE(box->title, QStringLiteral("错误"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->text, text);
    QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QTRY_VERIFY(!m_window->isVisible());
}

void TestResults::completionScreen()
{
    openWindow(m_home->path("install") + '/');
    send(1002, progressText(100, 60));
    send(1004, QStringLiteral("not json at all"));

    QVERIFY(!m_window->findChild<QTimer *>()->isActive());
    auto *open = child<QPushButton>("m_pBtnInstall");
    QVERIFY(open->isVisible());
    QCOMPARE(open->text(), QStringLiteral("立即打开"));
    QCOMPARE(open->pos(), QPoint(210, 273));
    QVERIFY(child<QPushButton>("m_pBtnClose")->isVisible());
    for (const char *hidden : {"m_pPbDownload", "m_pLbProgress", "pLbTip", "m_pLbSplit"})
        QVERIFY2(!child<QWidget>(hidden)->isVisible(), hidden);
    auto *picture = child<QLabel>("m_pLbBackImg");
    QCOMPARE(picture->geometry(), QRect(0, 0, 600, 426));
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage(), QImage(":/img/fulfill"));
    QCOMPARE(m_window->size(), QSize(600, 426));

    // The middle 426 rows of the picture show: the check mark at the
    // picture's centre is at the window's centre.
    const QImage shown = m_window->grab().toImage();
    QCOMPARE(shown.pixelColor(300, 213), QImage(":/img/fulfill").pixelColor(300, 233));
    QCOMPARE(shown.pixelColor(100, 0), QImage(":/img/fulfill").pixelColor(100, 20));

    // Later progress messages change nothing that shows.
    send(1003, progressText(10, 10));
    QVERIFY(!child<QProgressBar>("m_pPbDownload")->isVisible());
}

void TestResults::registration_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("uninstall");

    QTest::newRow("default") << "C:\\Program Files\\Velmor\\" << "\"C:\\Program Files\\Velmor\\uninstall.exe\"";
#ifdef Q_OS_WIN
    QTest::newRow("browsed") << "D:/Games/Velmor/" << "\"D:\\Games\\Velmor\\uninstall.exe\"";
    QTest::newRow("drive root") << "D://Velmor/" << "\"D:\\Velmor\\uninstall.exe\"";
#else
    // The uninstall command keeps the native "/" here; a doubled one is
    // made single.
    QTest::newRow("browsed") << "D:/Games/Velmor/" << "\"D:/Games/Velmor/uninstall.exe\"";
    QTest::newRow("drive root") << "D://Velmor/" << "\"D:/Velmor/uninstall.exe\"";
    QTest::newRow("linux default") << "/opt/Velmor/" << "\"/opt/Velmor/uninstall.exe\"";
    QTest::newRow("linux root browsed") << "//Velmor/" << "\"/Velmor/uninstall.exe\"";
#endif
}

void TestResults::registration()
{
    QFETCH(QString, dir);
    QFETCH(QString, uninstall);
    openWindow(dir);
    complete();

    QCOMPARE(userValue("path"), QVariant(dir));
    QCOMPARE(userValue("pchannl"), QVariant(QStringLiteral("pc_vuda_kwrst_01")));
    QCOMPARE(machineValue("DisplayIcon"), QVariant(dir + "OrvaneClient.exe"));
    QCOMPARE(machineValue("DisplayName"), QVariant(QStringLiteral("Velmor云电脑")));
    QCOMPARE(machineValue("DisplayVersion"), QVariant(QStringLiteral("v2.0")));
    QCOMPARE(machineValue("NoModify"), QVariant(int(1)));
    QCOMPARE(machineValue("NoRepair"), QVariant(int(1)));
    QCOMPARE(machineValue("Publisher"), QVariant(QStringLiteral("VelmorYun")));
    QCOMPARE(machineValue("UninstallString"), QVariant(uninstall));
    QCOMPARE(machineValue("NoModify").userType(), int(QMetaType::Int));
    QCOMPARE(machineValue("DisplayIcon").userType(), int(QMetaType::QString));

    // The files keep the types apart, as the registry does.
    QFile machine(m_home->machineKeyFile());
    QVERIFY(machine.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(machine.readAll());
    QVERIFY2(text.contains("\"NoRepair\"=dword:00000001\n"), qPrintable(text));
    QVERIFY2(text.contains("\"DisplayVersion\"=\"v2.0\"\n"), qPrintable(text));

    QCOMPARE(linkTarget(shortcut()), dir + "OrvaneClient.exe");
}

void TestResults::secondRegistrationOverwrites()
{
    openWindow(m_home->path("first") + '/');
    complete();
    delete m_window;
    // The second window must not start an update of its own here: the
    // stored path is put back only once it is open.
    const QString userFile = m_home->userKeyFile();
    QVERIFY(QFile::rename(userFile, userFile + ".away"));
    openWindow(m_home->path("second") + '/');
    QVERIFY(QFile::rename(userFile + ".away", userFile));
    QCOMPARE(userValue("path").toString(), m_home->path("first") + '/');
    complete();

    QCOMPARE(userValue("path").toString(), m_home->path("second") + '/');
    QCOMPARE(machineValue("DisplayIcon").toString(), m_home->path("second") + "/OrvaneClient.exe");
    QCOMPARE(linkTarget(shortcut()), m_home->path("second") + "/OrvaneClient.exe");
    QCOMPARE(QDir(m_home->path("home/Desktop")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1);
}

void TestResults::machineKeyNotWritable()
{
    // The machine-wide folder lies below a plain file: nothing can be
    // written there, whatever the rights of the test.
    QFile blocker(m_home->path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_DIRS", m_home->path("blocker").toUtf8());

    openWindow(m_home->path("install") + '/');
    complete();

    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->text(), QStringLiteral("立即打开"));
    QCOMPARE(userValue("path").toString(), m_home->path("install") + '/');
    QVERIFY(machineValue("DisplayIcon").isNull());
    QVERIFY(QFileInfo(shortcut()).isSymLink());
}

void TestResults::openNowStartsClient_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "client";
    QTest::newRow("shell characters") << "it's a \"dir\"; $(touch pwned) `x` &";
}

void TestResults::openNowStartsClient()
{
    QFETCH(QString, folder);
    const QString dir = m_home->path() + '/' + folder + '/';
    QVERIFY(QDir().mkpath(dir));
    // The client notes where and with which arguments it was started.
    QFile client(dir + "OrvaneClient.exe");
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\npwd > \"$0.started\"\necho \"$#\" >> \"$0.started\"\n");
    client.close();
    client.setPermissions(client.permissions() | QFile::ExeOwner);

    openWindow(dir);
    complete();
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());

    auto note = [&dir] {
        QFile started(dir + "OrvaneClient.exe.started");
        return started.open(QIODevice::ReadOnly) ? QString::fromUtf8(started.readAll()) : QString();
    };
    QTRY_COMPARE(note(), QFileInfo(dir).canonicalFilePath() + "\n0\n");
    QVERIFY(!QFile::exists(dir + "pwned") && !QFile::exists(m_home->path("pwned")));
}

void TestResults::closeAfterCompletion()
{
    // No client installed: the start fails, the installer ends anyway; the
    // close button ends it without a question.
    openWindow(m_home->path("empty") + '/');
    complete();
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());

    delete m_window;
    m_home.reset();
    m_home = std::make_unique<IsolatedHome>();
    openWindow(m_home->path("empty") + '/');
    complete();
    QTest::mouseClick(child<QPushButton>("m_pBtnClose"), Qt::LeftButton);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->isVisible());
}

QTEST_MAIN(TestResults)
#include "tst_results.moc"
