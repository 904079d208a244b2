// The window's handling of the worker's messages: progress, failures, the
// completion screen with the system registration, and starting the
// installed client. Messages go into the window's real slot, queued as the
// worker's would be.
#include "orvanepcupdate.h"
#include "clientstart.h"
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

#ifdef Q_OS_WIN
#include <cstring>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kUserKey[] = "HKEY_CURRENT_USER\\Software\\Velmor";
const char kMachineKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmor";

// How the machine-wide key stores a value: "dword:00000001" for a 32-bit
// integer, "\"text\"" for a string, as in a registry export. Read from the
// registry itself on Windows and from the file that stands for the key
// elsewhere.
QString storedMachineValue(const QString &name)
{
#ifdef Q_OS_WIN
    wchar_t data[512];
    DWORD type = 0;
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmor",
                     reinterpret_cast<const wchar_t *>(name.utf16()), RRF_RT_ANY, &type, data, &size)
        != ERROR_SUCCESS)
        return QString();
    if (type == REG_DWORD) {
        DWORD value = 0;
        std::memcpy(&value, data, sizeof value);
        return QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0'));
    }
    if (type == REG_SZ)
        return QLatin1Char('"') + QString::fromWCharArray(data) + QLatin1Char('"');
    return QStringLiteral("type %1").arg(type);
#else
    QFile machine(velmor::ui::registryKeyFile(QString::fromLatin1(kMachineKey)));
    if (!machine.open(QIODevice::ReadOnly))
        return QString();
    const QString prefix = QLatin1Char('"') + name + QStringLiteral("\"=");
    for (const QString &line : QString::fromUtf8(machine.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
#endif
}

// Where the desktop shortcut must lead: the path as given to a symbolic
// link here; a shell link stores the path the system makes of it.
QString expectedLinkTarget(const QString &client)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QDir::cleanPath(client));
#else
    return client;
#endif
}

QStringList desktopEntries(const QString &desktop)
{
    QStringList entries = QDir(desktop).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// Where the desktop shortcut leads: the program a launcher names here, a
// Windows shell link's target as the shell reads it there.
QString linkTarget(const QString &link)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QFileInfo(link).symLinkTarget());
#else
    QFile file(link);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("TryExec="))
            return QString::fromUtf8(line.mid(8)).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return QString();
#endif
}

} // namespace

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progress_data();
    void progress();
    void retryUntilDataFlows();
    void failure_data();
    void failure();
    void cancelledRunClosesWithoutBox();
    void downloadLabelPace();
    void completionScreen();
    void registration_data();
    void registration();
    void secondRegistrationOverwrites();
#ifndef Q_OS_WIN
    void machineKeyNotWritable();
#endif
    void openNowStartsClient_data();
    void openNowStartsClient();
#ifndef Q_OS_WIN
    void openNowWithoutUser();
#endif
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
        return velmor::ui::openRegistryKey(QString::fromLatin1(kUserKey))->value(name);
    }
    QVariant machineValue(const char *name) const
    {
        return velmor::ui::openRegistryKey(QString::fromLatin1(kMachineKey))->value(name);
    }
#ifdef Q_OS_WIN
    QString shortcut() const { return m_home->desktop() + QStringLiteral("/Velmor云电脑.lnk"); }
#else
    QString shortcut() const { return m_home->desktop() + QStringLiteral("/Velmor云电脑.desktop"); }
#endif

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
#ifndef Q_OS_WIN
    // As root the client starts as the user sudo names, as when an
    // administrator ran the installer with sudo.
    if (geteuid() == 0) {
        qputenv("SUDO_UID", "65534");
        qputenv("SUDO_GID", "65534");
    }
#endif
    m_home = std::make_unique<IsolatedHome>();
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), m_home->desktop());
    QVERIFY(!QFile::exists(shortcut()));
}

void TestResults::cleanup()
{
    qunsetenv("SUDO_UID");
    qunsetenv("SUDO_GID");
    qunsetenv("PKEXEC_UID");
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

    // The download's label: how much of how much (the speed shows after a
    // second, ui.texts); the extraction's: the percentage.
    const QString before = QStringLiteral("10 B / 100 B"); // the label before
    QTest::newRow("download quarter") << 1002 << progressText(200, 50) << 12 << "50 B / 200 B";
    QTest::newRow("extraction quarter") << 1003 << progressText(200, 50) << 62 << "62%";
    QTest::newRow("download done") << 1002 << progressText(200, 200) << 50 << "200 B / 200 B";
    QTest::newRow("extraction done") << 1003 << progressText(200, 200) << 100 << "100%";
    QTest::newRow("download overrun") << 1002 << progressText(200, 300) << 75 << "300 B / 200 B";
    QTest::newRow("extraction overrun") << 1003 << progressText(200, 300) << 5 << "125%";
    QTest::newRow("exact thirds") << 1002 << progressText(100, 29) << 14 << "29 B / 100 B";
    QTest::newRow("package over 2 GiB") << 1002 << progressText(3000000000LL, 1500000000LL) << 25 << "1.4 GB / 2.8 GB";
    QTest::newRow("package over 4 GiB, unpacked") << 1003 << progressText(5000000000LL, 5000000000LL) << 100 << "100%";
    QTest::newRow("total 0") << 1002 << progressText(0, 10) << 5 << "10 B";
    QTest::newRow("total unknown") << 1002 << progressText(-1, 4096) << 5 << "4.0 KB";
    QTest::newRow("total absent") << 1003 << "{\"code\": 0, \"recv\": 3}" << 5 << before;
    QTest::newRow("huge recv, tiny total") << 1002 << progressText(1, 4000000000000000000LL) << 5 << "3637979 TB / 1 B";
    QTest::newRow("huge recv, tiny total, extraction") << 1003 << progressText(3, 3000000000000000LL) << 5 << "500050%";
    QTest::newRow("code 2.5 is success") << 1002 << "{\"code\": 2.5, \"total\": 200, \"recv\": 50}" << 12 << "50 B / 200 B";
    QTest::newRow("update information") << 1001 << "{\"code\": 0}" << 5 << before;
    QTest::newRow("unknown id") << 1005 << progressText(200, 50) << 5 << before;
    QTest::newRow("not JSON") << 1002 << "total=200" << 5 << before;
    QTest::newRow("download retried") << 1002 << "{\"attempt\": 2, \"attempts\": 5, \"code\": 0}" << 5
                                      << "网络中断，正在重试（2/5）…";
    QTest::newRow("update information retried") << 1001 << "{\"attempt\": 3, \"attempts\": 5, \"code\": 0}" << 5
                                                << "网络中断，正在重试（3/5）…";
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
    // A download report this soon after the last shows within a quarter
    // of a second.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("m_pLbProgress")->text(), label, 2000);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->text(), QStringLiteral("立即安装"));
}

// The retry shows in full, beside the status text and inside the window,
// until the next progress brings the percentage back.
void TestResults::retryUntilDataFlows()
{
    openWindow();
    send(1002, progressText(100, 10));
    send(1002, QStringLiteral("{\"attempt\": 2, \"attempts\": 5, \"code\": 0}"));
    QLabel *label = child<QLabel>("m_pLbProgress");
    QCOMPARE(label->text(), QStringLiteral("网络中断，正在重试（2/5）…"));
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(QString::number(label->width())));
    QVERIFY(m_window->rect().contains(label->geometry()));
    QVERIFY(label->x() > child<QLabel>("pLbTip")->geometry().right());
    const int right = label->geometry().right();
    QCOMPARE(child<QProgressBar>("m_pPbDownload")->value(), 5);

    send(1002, progressText(100, 40));
    QTRY_COMPARE(label->text(), QStringLiteral("40 B / 100 B"));
    QCOMPARE(label->geometry().right(), right);
    QCOMPARE(child<QProgressBar>("m_pPbDownload")->value(), 20);
}

void TestResults::failure_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("buttons");

    // The advice table (ui.texts) decides the lines; here: the box shows
    // them, with the choices the cause allows.
    const QStringList retryOrCancel{"重试", "取消"};
    QTest::newRow("download time-out")
        << 1002
        << "{\"code\": -1, \"message\": \"下载文件失败，请确认网络正常！\", "
           "\"error\": \"Operation canceled (no data received for 30 s)\", \"cause\": {\"kind\": \"timeout\", \"seconds\": 30}}"
        << "下载安装包失败，请确认网络正常！" << "服务器 30 秒内没有响应，请检查网络后点击“重试”。" << retryOrCancel;
    QTest::newRow("install disk full")
        << 1003
        << "{\"code\": -1, \"message\": \"磁盘空间不足，请清理磁盘后重试！\", \"error\": \"需要 213 MB，可用 50 MB\", "
           "\"cause\": {\"kind\": \"disk-full\", \"folder\": \"/srv/x\", \"needed\": 223346688, \"free\": 52428800}}"
        << "磁盘空间不足，请清理磁盘后重试！"
        << "安装需要 213 MB，/srv/x 只剩 50.0 MB。可以清理磁盘，或点击“更改安装位置”换一个磁盘。"
        << QStringList{"重试", "更改安装位置", "取消"};
    QTest::newRow("no texts") << 1001 << "{\"code\": -1}" << "安装失败" << "点击“重试”再试一次。" << retryOrCancel;
    QTest::newRow("any id, other code, no cause: the error text only in the log")
        << 7 << "{\"code\": 3, \"message\": \"m\", \"error\": \"Json解析失败\"}" << "m" << "点击“重试”再试一次。"
        << retryOrCancel;
}

namespace {
QStringList g_log;
void keepLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log << text;
}
} // namespace

void TestResults::failure()
{
    QFETCH(int, id);
    QFETCH(QString, data);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, buttons);
    openWindow();
    send(1002, progressText(100, 100));

    QString labelDuringBox;
    auto box = std::make_shared<BoxSeen>();
    onNextModal([&, box](QWidget *modal) {
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        if (!messageBox) {
            modal->close();
            return;
        }
        noteBox(messageBox, box.get());
        labelDuringBox = child<QLabel>("m_pLbProgress")->text();
        messageBox->button(QMessageBox::Cancel)->click();
    });
    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    send(id, data);
    QTRY_VERIFY(box->shown);
    qInstallMessageHandler(previous);
    QCOMPARE(box->title, QStringLiteral("错误"));
    QCOMPARE(box->text, first);
    QCOMPARE(box->informativeText, second);
    QStringList shownButtons = box->buttonTexts;
    shownButtons.sort();
    buttons.sort();
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(box->defaultText, QStringLiteral("重试"));
    // The bar says it failed, not where it stood.
    QCOMPARE(labelDuringBox, QStringLiteral("安装失败"));
    // Over the window, in the middle of it; its icon drawn for this screen.
    QVERIFY2((box->geometry.center() - m_window->frameGeometry().center()).manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2").arg(box->geometry.center().x()).arg(box->geometry.center().y())));
    QCOMPARE(box->iconRatio, m_window->devicePixelRatioF());
    // "取消" ends the installer.
    QTRY_VERIFY(!m_window->isVisible());

    // The worker's detail text is in the log, whatever the box shows.
    const QString error = QJsonDocument::fromJson(data.toUtf8()).object().value("error").toString();
    QVERIFY2(g_log.join('\n').contains(error), qPrintable(g_log.join('\n')));
}

// However fast the reports come, the label changes at most four times a
// second, and shows the latest one.
void TestResults::downloadLabelPace()
{
    openWindow();
    QLabel *label = child<QLabel>("m_pLbProgress");
    send(1002, progressText(1000, 1));
    QCOMPARE(label->text(), QStringLiteral("1 B / 1000 B"));
    for (int received = 2; received <= 200; ++received)
        QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Qt::DirectConnection, Q_ARG(int, 1002),
                                          Q_ARG(QString, progressText(1000, received))));
    QCOMPARE(label->text(), QStringLiteral("1 B / 1000 B"));
    QCOMPARE(child<QProgressBar>("m_pPbDownload")->value(), 10); // the bar follows at once
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("200 B / 1000 B"), 2000);
}

// A cancel the worker reports is no failure: no box, the window closes.
void TestResults::cancelledRunClosesWithoutBox()
{
    openWindow();
    send(1002, QStringLiteral("{\"code\": -1, \"message\": \"安装已取消\", \"error\": \"cancelled by the user\", "
                              "\"cause\": {\"kind\": \"cancelled\"}}"));
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->isVisible());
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
    // The label holds the part of the picture that shows: its middle rows.
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage(), QImage(":/img/fulfill").copy(0, 20, 600, 426));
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

    // Stored with their types, as the registry keeps them.
    QCOMPARE(storedMachineValue("NoRepair"), QStringLiteral("dword:00000001"));
    QCOMPARE(storedMachineValue("NoModify"), QStringLiteral("dword:00000001"));
    QCOMPARE(storedMachineValue("DisplayVersion"), QStringLiteral("\"v2.0\""));

    QCOMPARE(linkTarget(shortcut()), expectedLinkTarget(dir + "OrvaneClient.exe"));
}

void TestResults::secondRegistrationOverwrites()
{
    const QStringList desktopBefore = desktopEntries(m_home->desktop());
    openWindow(m_home->path("first") + '/');
    complete();
    delete m_window;
    // The second window must not start an update of its own here: the
    // stored path is put back only once it is open.
    const QVariant stored = userValue("path");
    velmor::ui::openRegistryKey(QString::fromLatin1(kUserKey))->remove(QStringLiteral("path"));
    openWindow(m_home->path("second") + '/');
    velmor::ui::openRegistryKey(QString::fromLatin1(kUserKey))->setValue(QStringLiteral("path"), stored);
    QCOMPARE(userValue("path").toString(), m_home->path("first") + '/');
    complete();

    QCOMPARE(userValue("path").toString(), m_home->path("second") + '/');
    QCOMPARE(machineValue("DisplayIcon").toString(), m_home->path("second") + "/OrvaneClient.exe");
    QCOMPARE(linkTarget(shortcut()), expectedLinkTarget(m_home->path("second") + "/OrvaneClient.exe"));
    QStringList expectedDesktop = desktopBefore + QStringList{QFileInfo(shortcut()).fileName()};
    expectedDesktop.sort();
    QCOMPARE(desktopEntries(m_home->desktop()), expectedDesktop);
}

#ifndef Q_OS_WIN
// (Not on Windows: under Wine every registry access is granted to its user,
// whatever a key's security, so no machine key refuses the installer.)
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
    QVERIFY(QFileInfo(shortcut()).isFile());
}
#endif

void TestResults::openNowStartsClient_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "client";
#ifdef Q_OS_WIN
    // A double quote cannot be part of a Windows file name.
    QTest::newRow("shell characters") << "it's a dir; $(touch pwned) `x` & ^ !";
#else
    QTest::newRow("shell characters") << "it's a \"dir\"; $(touch pwned) `x` &";
#endif
}

void TestResults::openNowStartsClient()
{
    QFETCH(QString, folder);
    const QString dir = m_home->path() + '/' + folder + '/';
    QVERIFY(QDir().mkpath(dir));
    // The client notes where and with which arguments it was started.
#ifdef Q_OS_WIN
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/startnote_win.exe", dir + "OrvaneClient.exe"));
#else
    // Also who it runs as, and whether the installer's environment
    // reached it.
    QFile client(dir + "OrvaneClient.exe");
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\npwd > \"$0.started\"\necho \"$#\" >> \"$0.started\"\n"
                 "echo \"$(id -u) $(id -G) ${SUDO_UID-clean} $PATH\" >> \"$0.started\"\n");
    client.close();
    client.setPermissions(client.permissions() | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther);
    if (geteuid() == 0) {
        QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0755), 0);
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
    }
#endif

    openWindow(dir);
    complete();
#ifdef Q_OS_WIN
    // Wine runs the suite elevated and has no desktop shell window, whose
    // token the client would get: it is not started, and the box says so
    // (platform.shellwindows starts it unelevated).
    const auto box = answerNextBox(QMessageBox::Ok);
#endif
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());

    auto note = [&dir] {
        QFile started(dir + "OrvaneClient.exe.started");
        return started.open(QIODevice::ReadOnly) ? QString::fromUtf8(started.readAll()) : QString();
    };
#ifdef Q_OS_WIN
    QVERIFY(box->shown);
    QCOMPARE(box->text, velmor::ui::clientNotStartedText());
    QVERIFY2(box->clippedText.isEmpty(), qPrintable(box->clippedText.join(QLatin1Char('\n'))));
    QCOMPARE(note(), QString());
#else
    const QString who = geteuid() == 0 ? QStringLiteral("65534 65534") : QStringLiteral("%1 %2").arg(getuid()).arg(getgid());
    const QString environment = geteuid() == 0 ? QStringLiteral("clean /usr/local/bin:/usr/bin:/bin")
                                               : QStringLiteral("clean ") + qEnvironmentVariable("PATH");
    QTRY_VERIFY(note().count(QLatin1Char('\n')) == 3);
    QCOMPARE(note(), QFileInfo(dir).canonicalFilePath() + "\n0\n" + who + " " + environment + "\n");
#endif
    QVERIFY(!QFile::exists(dir + "pwned") && !QFile::exists(m_home->path("pwned")));
}

#ifndef Q_OS_WIN
// Root with nobody named by an elevation tool: the client is not started
// (it would run as root), and the user is told so.
void TestResults::openNowWithoutUser()
{
    if (geteuid() != 0)
        QSKIP("the installer runs as root here");
    qunsetenv("SUDO_UID");
    qunsetenv("SUDO_GID");
    const QString dir = m_home->path("client") + '/';
    QVERIFY(QDir().mkpath(dir));
    QFile client(dir + "OrvaneClient.exe");
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\nid -u > \"$0.started\"\n");
    client.close();
    client.setPermissions(client.permissions() | QFile::ExeOwner);

    openWindow(dir);
    complete();
    const auto box = answerNextBox(QMessageBox::Ok);
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QVERIFY(box->shown);
    QCOMPARE(box->text, velmor::ui::clientNotStartedText());
    QVERIFY2(box->clippedText.isEmpty(), qPrintable(box->clippedText.join(QLatin1Char('\n'))));
    QVERIFY(!m_window->isVisible());
    QVERIFY(!QFile::exists(dir + "OrvaneClient.exe.started"));
}
#endif

void TestResults::closeAfterCompletion()
{
    // No client installed: the start fails, the installer ends anyway; the
    // close button ends it without a question.
    openWindow(m_home->path("empty") + '/');
    complete();
#ifdef Q_OS_WIN
    // Under Wine (elevated, no desktop shell) nothing is started either:
    // the box says so first.
    const auto box = answerNextBox(QMessageBox::Ok);
#endif
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
#ifdef Q_OS_WIN
    QVERIFY(box->shown);
#endif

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
