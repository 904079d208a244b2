// The window before the installation: where the install directory comes
// from, the update start, the custom-install panel and folder dialog, the
// agreement links and check, the close question, and the start of the real
// worker against a local HTTPS server.
#include "orvanepcupdate.h"
#include "folderpathdialog.h"
#include "httpstestserver.h"
#include "platform/shell.h"
#include "registry.h"
#include "startup/stylesheet.h"
#include "localupdateservice.h"
#include "uitestsupport.h"
#include "urlcatcher.h"
#include "velmor_build_config.h"
#include "workersettings.h"

#include <QCheckBox>
#include <QDir>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QUrl>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using velmor::testing::HttpsTestServer;

// Drives the window through simulated clicks and checks what the user sees, together with what the
// local server was asked. Qt Test calls init() and cleanup() around each test and each data row,
// so the home folder and the window are new every time, while the server lives for the whole run
// and has its request list and update route reset in init(). A test first sets up routes, stored
// path and box answers, then opens the window and acts. Box answers have to be armed before the
// action that opens the box. Whether a worker started is judged by the requests that reached the
// server.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void programFilesFolder_data();
    void programFilesFolder();
    void defaultDirectory();
    void emptyStoredPathMeansNothingStored();
#ifndef Q_OS_WIN
    void storedPathStartsUpdate();
    void storedPathOthersCanChange_data();
    void storedPathOthersCanChange();
#else
    void storedPathOfTheUserElevated();
#endif
    void panelToggle();
    void browse_data();
    void browse();
    void browseTwiceStartsAtProgramFiles();
    void folderPathDialogTakesOnlyFolders_data();
    void folderPathDialogTakesOnlyFolders();
    void agreementLinks();
    void installWithoutTick();
    void installStartsWorker();
    void closeQuestion_data();
    void closeQuestion();
    void cancel_data();
    void cancel();
    void retryRunsAgain();
    void changeFolderAfterFailure();

private:
    // Gives null when the window has no descendant of this type and object name. The callers use
    // the result directly, so a widget renamed in the window has to be renamed in these tests too.
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    void openWindow();
    // Opens the window and gives what it wrote to the diagnostic output.
    QString openWindowLogging();
    void storePath(const QString &path);
    QStringList visibleWidgets() const;
    // The worker's failure box can open whenever the event loop runs once
    // the worker started: arm the answer before, check it after.
    std::shared_ptr<BoxSeen> armFailureAnswer() { return answerNextBox(QMessageBox::Cancel); }
    // Takes the answer armed with armFailureAnswer() before the worker started; arming it here
    // could miss a box that is already open.
    void expectFailureAndClose(const std::shared_ptr<BoxSeen> &box);
    // Waits as long as a started worker needs to reach the server with its
    // first request: true when one did.
    bool workerAsked();

    HttpsTestServer m_server;
    // Replaced for every test; cleanup() deletes the window first, so the window never outlives
    // the folders it works with.
    std::unique_ptr<IsolatedHome> m_home;
    // Owned by this class and freed in cleanup(); null in tests that open no window.
    OrvanePCUpDate *m_window = nullptr;
};

void TestOptions::initTestCase()
{
    velmor::startup::applyBaseStyle();
    velmor::startup::applyStyleSheet(*qApp);
    QString error;
    // When this fails, Qt Test runs none of the test functions, so no worker gets as far as asking
    // a server other than the local one.
    QVERIFY2(useLocalUpdateService(m_server, &error), qPrintable(error));
}

void TestOptions::init()
{
    m_home = std::make_unique<IsolatedHome>();
    // The tests count requests from zero, so those of the previous test have to go first.
    QVERIFY(m_server.clearRequests());
    // The answer for tests that set none of their own: a worker that starts ends in its failure
    // box instead of installing something. It also replaces whatever route the previous test left
    // behind, such as the stalled one of cancel().
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{QStringLiteral("status"), 500},
                                          {QStringLiteral("body"), QStringLiteral("down")}}));
}

void TestOptions::cleanup()
{
    // Runs after a failed test as well. Deleting null does nothing, and resetting the pointer
    // keeps the next cleanup() from deleting the same window twice when that test opens none.
    delete m_window;
    m_window = nullptr;
    m_home.reset();
}

void TestOptions::openWindow()
{
    // No test calls this twice: a second call would overwrite the pointer and leave the first
    // window without an owner.
    m_window = new OrvanePCUpDate;
    m_window->move(40, 30);
    m_window->show();
    // A failing QVERIFY returns from this helper, not from the test that called it; the test is
    // marked as failed but goes on.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

QString TestOptions::openWindowLogging()
{
    // Qt takes a plain function pointer as message handler, so the lambda cannot capture the list
    // and reaches it through this static pointer. The pointer is valid just while the handler is
    // installed, because the list is a local variable.
    static QStringList *s_log = nullptr;
    QStringList log;
    s_log = &log;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { *s_log << text; });
    openWindow();
    // Reached even when openWindow() fails its check, since that returns from openWindow() alone;
    // otherwise later messages would be written through a null pointer.
    qInstallMessageHandler(previous);
    s_log = nullptr;
    return log.join(QLatin1Char('\n'));
}

bool TestOptions::workerAsked()
{
    constexpr int kFirstRequestWithin = 3000; // ms; it takes well under 100 on an idle machine
    // Returns at the first request, but a test that expects no worker waits the full three seconds
    // here. The wait keeps the event loop running, so a worker started late can still show itself.
    return QTest::qWaitFor([this] { return !m_server.requests().isEmpty(); }, kFirstRequestWithin);
}

void TestOptions::storePath(const QString &path)
{
    // Has to come before openWindow(): the window looks at the recorded path while it opens.
    velmor::ui::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velmor"))
        ->setValue(QStringLiteral("path"), path);
}

QStringList TestOptions::visibleWidgets() const
{
    QStringList names;
    // Direct children alone are listed, so the inner parts of a widget don't appear. isVisible()
    // is also false for every child of a hidden window, which would make the list empty.
    for (QWidget *w : m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isVisible())
            names << w->objectName();
    }
    // Makes the result independent of the order in which the window creates its widgets. The
    // expected lists must be in the same case-sensitive order, which puts "m_pPbDownload" before
    // "pLbTip".
    names.sort();
    return names;
}

void TestOptions::expectFailureAndClose(const std::shared_ptr<BoxSeen> &box)
{
    // Allows for a worker that retries before it gives up. The box is answered with Cancel,
    // although its default button is the retry, and Cancel is what closes the window below.
    QTRY_VERIFY_WITH_TIMEOUT(box->shown, 30000);
    QCOMPARE(box->title, QStringLiteral("错误"));
    QCOMPARE(box->defaultText, QStringLiteral("重试"));
    QTRY_VERIFY(!m_window->isVisible());
}

void TestOptions::programFilesFolder_data()
{
    QTest::addColumn<QByteArray>("programFiles"); // null: unset
    QTest::addColumn<QByteArray>("dataHome");
    QTest::addColumn<QString>("expected");

#ifdef Q_OS_WIN
    // The variable as the system expands it; unset, it stays unexpanded.
    QTest::newRow("variable set") << QByteArray("D:\\Apps") << QByteArray() << "D:\\Apps";
    QTest::newRow("unset") << QByteArray() << QByteArray() << "%ProgramFiles%";
#else
    // The expected folder depends on who runs the suite: without the variable, root gets /opt and
    // any other user the XDG data folder.
    const bool root = geteuid() == 0;
    // Both variables are set, which shows that ProgramFiles takes precedence over XDG_DATA_HOME.
    QTest::newRow("variable set") << QByteArray("/srv/apps") << QByteArray("/x") << "/srv/apps";
    QTest::newRow("unset") << QByteArray() << QByteArray("/data/home")
                           << (root ? "/opt" : "/data/home");
#endif
}

void TestOptions::programFilesFolder()
{
    QFETCH(QByteArray, programFiles);
    QFETCH(QByteArray, dataHome);
    QFETCH(QString, expected);
    // Null and empty differ here: a null value removes the variable, so that the fallback is
    // tested and not an empty setting.
    if (programFiles.isNull())
        qunsetenv("ProgramFiles");
    else
        qputenv("ProgramFiles", programFiles);
    qputenv("XDG_DATA_HOME", dataHome);
    QCOMPARE(QString::fromStdString(velmor::platform::programFilesFolder()), expected);
}

void TestOptions::defaultDirectory()
{
    openWindow();
    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), m_home->defaultInstallDirectory());
    // The path field already holds the default folder but is hidden: neither it nor
    // m_pBtnSelectPath is in this list until the panel is opened.
    QCOMPARE(visibleWidgets(), QStringList({"m_pBtnClose", "m_pBtnCustom", "m_pBtnInstall",
                                            "m_pCbAgree", "m_pLbBackImg", "m_pLbProtocol",
                                            "m_pLbSplit"}));
    QVERIFY2(!workerAsked(), "a worker started before the click");
}

void TestOptions::emptyStoredPathMeansNothingStored()
{
    // Writes the value with empty content, which is not the same as a key without the value; both
    // have to lead to the options view.
    storePath(QString());
    openWindow();
    QVERIFY(child<QPushButton>("m_pBtnInstall")->isVisible());
    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), m_home->defaultInstallDirectory());
}

#ifndef Q_OS_WIN
// Windows: under Wine every folder belongs to the one user it runs as, and
// every program runs elevated, so no recorded path can pass there
// (storedPathOfTheUserElevated).
void TestOptions::storedPathStartsUpdate()
{
    // The doubled separator is deliberate: the field has to show the recorded text unchanged, not
    // a tidied form of it. The folder must exist, as a missing one is refused and the options
    // would show instead.
    const QString stored = m_home->path("Games") + "//Velmor/";
    QVERIFY(QDir().mkpath(stored));
    storePath(stored);
    // Armed before the window opens, because here opening it is what starts the worker; there is
    // no click on the install button.
    const auto failure = armFailureAnswer();
    openWindow();

    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), stored);
    QCOMPARE(child<QLabel>("pLbTip")->text(), QStringLiteral("正在更新Velmor云电脑"));
    // Of the options only the close button shows: it cancels the update.
    QCOMPARE(visibleWidgets(), QStringList({"m_pBtnClose", "m_pLbBackImg", "m_pLbProgress", "m_pLbSplit",
                                            "m_pPbDownload", "pLbTip"}));
    QCOMPARE(m_window->size(), QSize(600, 426));
    // The real worker asks the update service at once.
    QTRY_COMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 1);
    // The failure comes from the status 500 that init() sets for the update route.
    expectFailureAndClose(failure);
}

void TestOptions::storedPathOthersCanChange_data()
{
    // What another user may do to the recorded folder or one above it.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // in the log
    QTest::newRow("the folder is theirs") << "own folder" << "belongs to user 65534";
    QTest::newRow("a folder above is theirs") << "own parent" << "belongs to user 65534";
    QTest::newRow("the folder is writable by all") << "folder 0777" << "can be written by others";
    QTest::newRow("a folder above is writable by all") << "parent 0777" << "can be written by others";
    // The sticky bit keeps users from removing each other's files in a shared folder, but they can
    // still create new ones there, so the folder is refused like a plain 0777 one.
    QTest::newRow("the folder is shared and sticky") << "folder 1777" << "can be written by others";
    QTest::newRow("a link on the way") << "link" << "Link/: Not a directory";
    QTest::newRow("the folder is missing") << "missing" << "No such file or directory";
}

// A recorded install path that a user could change: the elevated
// installer does not update there without a question, it starts as for a
// first installation, at the default folder, and logs why.
void TestOptions::storedPathOthersCanChange()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    if (geteuid() != 0)
        QSKIP("needs root to give folders to another user");
    const QString parent = m_home->path("Games");
    const QString stored = parent + "/Velmor/";
    QVERIFY(QDir().mkpath(stored));
    // Gives owner and group the same id, then sets the mode; false when either call fails. chmod()
    // is not cut down by the umask as the mode of a new folder is, so 0777 really means writable
    // by all.
    const auto set = [](const QString &path, uid_t owner, mode_t mode) {
        return ::chown(QFile::encodeName(path).constData(), owner, owner) == 0
               && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    QString recorded = stored;
    if (change == QLatin1String("own folder"))
        QVERIFY(set(stored, 65534, 0755));
    else if (change == QLatin1String("own parent"))
        QVERIFY(set(parent, 65534, 0755));
    else if (change == QLatin1String("folder 0777"))
        QVERIFY(set(stored, 0, 0777));
    else if (change == QLatin1String("parent 0777"))
        QVERIFY(set(parent, 0, 0777));
    else if (change == QLatin1String("folder 1777"))
        QVERIFY(set(stored, 0, 01777));
    else if (change == QLatin1String("link")) {
        // The path leads through the link to the existing Games/Velmor folder, whose owner and
        // mode are left alone, so the link itself is the one thing to object to.
        recorded = m_home->path("Link") + "/Velmor/";
        QVERIFY(QFile::link(parent, m_home->path("Link")));
    } else {
        // The parent exists but this folder is never created: the row for a missing folder.
        recorded = parent + "/Elsewhere/";
    }
    storePath(recorded);

    // The reason is logged while the window opens, so the log has to be captured around that step.
    const QString said = openWindowLogging();

    QVERIFY(child<QPushButton>("m_pBtnInstall")->isVisible());
    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), m_home->defaultInstallDirectory());
    // Both parts are needed: the general message shows that the path was refused, the reason that
    // it was refused for what this row changed.
    QVERIFY2(said.contains(QStringLiteral("recorded install path is not used")) && said.contains(reason),
             qPrintable(said));
    QVERIFY2(!workerAsked(), "the update started from a path another user can change");
}
#else
// A folder of the user's own: an elevated installer runs as that user too,
// whose unelevated programs could change it, so it is not used.
void TestOptions::storedPathOfTheUserElevated()
{
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    QVERIFY(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    CloseHandle(token);
    // A precondition, not the behaviour under test: without elevation the refusal checked below
    // would not be the one meant here.
    QVERIFY2(elevation.TokenIsElevated, "the suite runs elevated, as Wine runs every program");
    const QString stored = m_home->path("Games") + "/Velmor/";
    QVERIFY(QDir().mkpath(stored));
    storePath(QDir::toNativeSeparators(stored));

    const QString said = openWindowLogging();

    QVERIFY(child<QPushButton>("m_pBtnInstall")->isVisible());
    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), m_home->defaultInstallDirectory());
    // S-1-5-21- starts the identifiers of machine and domain accounts. The rest differs from one
    // system to the next, so just the start is compared.
    QVERIFY2(said.contains(QStringLiteral("recorded install path is not used")) && said.contains("owned by S-1-5-21-"),
             qPrintable(said));
    QVERIFY2(!workerAsked(), "the update started from the user's own folder");
}
#endif

void TestOptions::panelToggle()
{
    openWindow();
    auto *custom = child<QPushButton>("m_pBtnCustom");
    const QPoint pos = m_window->pos();
    // Both arrows are brought to one pixel format, so that the comparison with the button's icon
    // is about the picture and not about how it is stored.
    const QImage down = QImage(QStringLiteral(":/img/down")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage up = QImage(QStringLiteral(":/img/up")).convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The second round shows that closing the panel restores a state from which it opens again
    // with the same size, position and arrow.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(custom, Qt::LeftButton);
        // The open panel adds 40 pixels to the height, 426 to 466, and the window's position must
        // not move with it.
        QCOMPARE(m_window->size(), QSize(600, 466));
        QCOMPARE(m_window->pos(), pos);
        QVERIFY(child<QLineEdit>("m_pEdtInstallPath")->isVisible());
        QVERIFY(child<QPushButton>("m_pBtnSelectPath")->isVisible());
        QCOMPARE(custom->icon().pixmap(20, 20).toImage(), up);

        QTest::mouseClick(custom, Qt::LeftButton);
        QCOMPARE(m_window->size(), QSize(600, 426));
        QCOMPARE(m_window->pos(), pos);
        QVERIFY(!child<QLineEdit>("m_pEdtInstallPath")->isVisible());
        QVERIFY(!child<QPushButton>("m_pBtnSelectPath")->isVisible());
        QCOMPARE(custom->icon().pixmap(20, 20).toImage(), down);
    }
}

void TestOptions::browse_data()
{
    QTest::addColumn<QString>("pick"); // relative to the temp folder; "/" the root; empty: cancel
    QTest::addColumn<QString>("expected");

    // Qt Test runs this function before init() has created the home folder, so the rows hold
    // placeholders, which browse() replaces with the real paths.
    QTest::newRow("folder") << "Games" << "<tmp>/Games/Velmor/";
    QTest::newRow("root") << "/" << "<root>/Velmor/"; // "//Velmor/", "C://Velmor/"
    QTest::newRow("cancel") << "" << "<default>";
}

void TestOptions::browse()
{
    QFETCH(QString, pick);
    QFETCH(QString, expected);
    QDir(m_home->path()).mkpath(QStringLiteral("Games"));
    expected.replace(QStringLiteral("<tmp>"), m_home->path());
    expected.replace(QStringLiteral("<root>"), QDir::rootPath());
    expected.replace(QStringLiteral("<default>"), m_home->defaultInstallDirectory());
    openWindow();
    QTest::mouseClick(child<QPushButton>("m_pBtnCustom"), Qt::LeftButton);

    QString caption, startFolder;
    bool chosen = false;
    // Set up before the click, because the click does not return until the folder dialog is
    // closed. A QVERIFY that fails inside the lambda leaves the lambda alone; chosen then stays
    // false and the check after the click fails.
    onNextModal([&](QWidget *modal) {
        QVERIFY(FolderDialog::isOne(modal));
        caption = modal->windowTitle();
        startFolder = FolderDialog::startFolder(modal);
        // An empty pick becomes a null string, which stands for cancelling; the root is passed on
        // as it is, and other names are taken below the temporary folder.
        const QString folder = pick.isEmpty() ? QString()
                               : pick == "/"  ? QDir::rootPath()
                                              : m_home->path() + '/' + pick;
        chosen = FolderDialog::choose(modal, folder);
    });
    QTest::mouseClick(child<QPushButton>("m_pBtnSelectPath"), Qt::LeftButton);

    QVERIFY(chosen);
    QCOMPARE(caption, QStringLiteral("选择安装路径"));
    QCOMPARE(startFolder, m_home->path("ProgramFiles"));
    QCOMPARE(child<QLineEdit>("m_pEdtInstallPath")->text(), expected);
}

void TestOptions::browseTwiceStartsAtProgramFiles()
{
    QDir(m_home->path()).mkpath(QStringLiteral("Games"));
    openWindow();
    QTest::mouseClick(child<QPushButton>("m_pBtnCustom"), Qt::LeftButton);
    QStringList starts;
    // The first round chooses Games. If the dialog started at the folder chosen last, the second
    // entry of starts would be Games instead of ProgramFiles.
    for (int i = 0; i < 2; ++i) {
        onNextModal([&](QWidget *modal) {
            QVERIFY(FolderDialog::isOne(modal));
            starts << FolderDialog::startFolder(modal);
            QVERIFY(FolderDialog::choose(modal, m_home->path("Games")));
        });
        QTest::mouseClick(child<QPushButton>("m_pBtnSelectPath"), Qt::LeftButton);
    }
    QCOMPARE(starts, QStringList({m_home->path("ProgramFiles"), m_home->path("ProgramFiles")}));
}

void TestOptions::folderPathDialogTakesOnlyFolders_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("folder");
    QTest::newRow("existing folder") << "<tmp>/Games" << true << "<tmp>/Games";
    // Expected to be accepted with the blanks and the last separator removed, so " <tmp>/Games/ "
    // gives "<tmp>/Games".
    QTest::newRow("trailing separator and spaces") << " <tmp>/Games/ " << true << "<tmp>/Games";
    QTest::newRow("dot segments") << "<tmp>/Games/../Games" << true << "<tmp>/Games";
    QTest::newRow("missing folder") << "<tmp>/Nowhere" << false << "";
    QTest::newRow("a file") << "<tmp>/Games/readme.txt" << false << "";
    QTest::newRow("relative path") << "Games" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

// The typed-path question, which stands in for a folder dialog where
// neither the toolkit nor the system has one: OK takes only a folder that
// exists, given as a whole path.
void TestOptions::folderPathDialogTakesOnlyFolders()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, folder);
    QDir(m_home->path()).mkpath(QStringLiteral("Games"));
    // The file must really exist: its row shows that a path to something other than a folder is
    // refused, not just a path to nothing.
    QFile file(m_home->path("Games/readme.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    typed.replace(QStringLiteral("<tmp>"), m_home->path());
    folder.replace(QStringLiteral("<tmp>"), m_home->path());

    velmor::ui::FolderPathDialog dialog(nullptr, QStringLiteral("选择安装路径"), m_home->path("ProgramFiles"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("选择安装路径"));
    QCOMPARE(FolderDialog::startFolder(&dialog), m_home->path("ProgramFiles"));
    // Shown with show() and not exec(), so the test keeps control and can type and click itself;
    // the outcome is read from result() afterwards.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("folderPath"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(path && buttons);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    path->setText(typed);
    // Compared without waiting: the button has to follow the text at once, as setText() reports
    // the change before it returns.
    QCOMPARE(ok->isEnabled(), taken);
    if (!taken)
        return;
    ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.folder(), folder);
}

void TestOptions::agreementLinks()
{
    openWindow();
    auto *links = child<QLabel>("m_pLbProtocol");
    UrlCatcher catcher;
    // Takes over https links inside this process, so that no browser opens and the addresses can
    // be compared.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    // Click on the left end of the first link and on the right end of the
    // second one, as a user would.
    const int middle = links->height() / 2;
    QTest::mouseClick(links, Qt::LeftButton, {}, QPoint(30, middle));
    QTest::mouseClick(links, Qt::LeftButton, {}, QPoint(links->width() - 25, middle));
    // Undone before the checks, since a failing check leaves the function and destroys the catcher
    // while it would still be registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QCOMPARE(catcher.urls.size(), 2);
    const QString host = QString::fromUtf8(velmor::build::kAgreementHost);
    // The two addresses differ only after the #, so swapped links would show up here. The host
    // comes from the build configuration and follows it.
    QCOMPARE(catcher.urls[0], QUrl("https://" + host + "/agreement/index.html#/velmoryonghuxieyi"));
    QCOMPARE(catcher.urls[1], QUrl("https://" + host + "/agreement/index.html#/velmoryinsixieyi"));
}

void TestOptions::installWithoutTick()
{
    openWindow();
    // Opened first so that the test can see it stay open after the refusal.
    QTest::mouseClick(child<QPushButton>("m_pBtnCustom"), Qt::LeftButton);

    const auto box = answerNextBox(QMessageBox::Ok);
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    // Checked without waiting: the message box holds up the click until it has been answered.
    QVERIFY(box->shown);
    QCOMPARE(box->title, QStringLiteral("提示"));
    QCOMPARE(box->text, QStringLiteral("请仔细阅读并同意服务协议与隐私保护指引"));
    QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // Nothing else changed: the panel stays open, no worker started.
    QCOMPARE(m_window->size(), QSize(600, 466));
    QVERIFY(child<QLineEdit>("m_pEdtInstallPath")->isVisible());
    QVERIFY(child<QPushButton>("m_pBtnInstall")->isVisible());
    QVERIFY2(!workerAsked(), "a worker started without the tick");
}

void TestOptions::installStartsWorker()
{
    // An answer that is never retried: each worker asks exactly once.
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("gone")}}));
    openWindow();
    QTest::mouseClick(child<QPushButton>("m_pBtnCustom"), Qt::LeftButton);
    child<QCheckBox>("m_pCbAgree")->setChecked(true);
    // Armed before the click, since the worker can fail as soon as the event loop runs again.
    const auto failure = armFailureAnswer();
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);

    // The panel closed as part of the switch to the progress view.
    QCOMPARE(m_window->size(), QSize(600, 426));
    QCOMPARE(visibleWidgets(), QStringList({"m_pBtnClose", "m_pLbBackImg", "m_pLbProgress", "m_pLbSplit",
                                            "m_pPbDownload", "pLbTip"}));
    QCOMPARE(child<QLabel>("pLbTip")->text(), QStringLiteral("正在安装Velmor云电脑"));
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->text(), QStringLiteral("立即安装"));

    // A click where the install button was does nothing more.
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(300, 325));
    QTRY_COMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 1);
    expectFailureAndClose(failure);
    // Counted again once the window has closed: a second worker started by the extra click would
    // have asked by now.
    QCOMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 1);
}

void TestOptions::closeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void TestOptions::closeQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    openWindow();
    const auto box = answerNextBox(QMessageBox::StandardButton(answer));
    QTest::mouseClick(child<QPushButton>("m_pBtnClose"), Qt::LeftButton);
    QVERIFY(box->shown);
    QCOMPARE(box->title, QStringLiteral("提示"));
    // The question before a worker runs; while one runs, cancel() expects a different text.
    QCOMPARE(box->text, QStringLiteral("确定要取消安装并退出吗?"));
    QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter by accident keeps the window open.
    QCOMPARE(box->defaultButton, QMessageBox::No);
    QCOMPARE(m_window->isVisible(), !closes);
}

// While the worker runs, the close button, Escape and a close from
// outside ask "确定要取消安装吗？"; "继续安装" goes on, "取消安装" stops the
// real worker at once, in the update-information request and in the
// download, and the window closes without an error box.
void TestOptions::cancel_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("way"); // of asking
    QTest::newRow("update information, close button") << "update information" << "button";
    QTest::newRow("update information, Escape") << "update information" << "escape";
    QTest::newRow("download, close from outside") << "download" << "system";
}

void TestOptions::cancel()
{
    QFETCH(QString, phase);
    QFETCH(QString, way);
    // The download is expected under the last part of its address, so this name has to match the
    // one in the route below.
    const QString package = testPackageFolder() + "/cancelled.zip";
    if (phase == "update information") {
        // Stalled far beyond the time-out and its retries.
        QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                                  QJsonObject{{"mode", "stall_before_headers"}, {"stall_seconds", 60}}));
    } else {
        QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                                  QJsonObject{{"status", 200},
                                              {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/cancelled.zip") + "\"}"}}));
        // The size is 50 × 1024 × 1024 bytes, which the progress label shows as "50.0 MB". The
        // limited rate keeps the download running while the test asks its questions.
        QVERIFY(m_server.setRoute(QStringLiteral("/pkg/cancelled.zip"),
                                  QJsonObject{{"size", 50 * 1024 * 1024}, {"rate", 100000}}));
    }
    openWindow();
    child<QCheckBox>("m_pCbAgree")->setChecked(true);
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    if (phase == "update information") {
        // Waits until the worker is really in the phase this row is about; asking earlier would
        // test a worker that has not yet sent its request.
        QTRY_COMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("m_pLbProgress")->text().contains(" / 50.0 MB"), 10000);
        // Proves that the partial file is there, so that its absence at the end means it was
        // removed.
        QVERIFY(QFile::exists(package));
    }
    auto *close = child<QPushButton>("m_pBtnClose");
    QVERIFY(close->isVisible());
    // close() has to return false after either answer: with "No" the window stays, and with "Yes"
    // it closes later, once the worker has stopped.
    const auto ask = [&] {
        if (way == "button")
            QTest::mouseClick(close, Qt::LeftButton);
        else if (way == "escape")
            QTest::keyClick(m_window, Qt::Key_Escape);
        else
            QVERIFY(!m_window->close());
    };

    // "继续安装": nothing changes.
    auto question = answerNextBox(QMessageBox::No);
    ask();
    QTRY_VERIFY(question->shown);
    QCOMPARE(question->text, QStringLiteral("确定要取消安装吗？"));
    QCOMPARE(question->defaultText, QStringLiteral("继续安装"));
    QVERIFY(m_window->isVisible());

    // "取消安装": the worker stops at once and the window closes.
    question = answerNextBox(QMessageBox::Yes);
    QElapsedTimer stopping;
    stopping.start();
    ask();
    QTRY_VERIFY(question->shown);
    // Five seconds against a server that stalls for 60: closing in time shows that the worker was
    // interrupted and did not wait for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
    qInfo("closed %lld ms after the answer", stopping.elapsed());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QFile::exists(package));
    // Nothing was installed.
    QVERIFY(!QDir(m_home->defaultInstallDirectory()).exists());
}

// "重试" runs the installation again from its start, in the same window.
void TestOptions::retryRunsAgain()
{
    // The first run finds no update information, the second no package.
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"status", 200},
                                          {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/missing.zip") + "\"}"},
                                          {"sequence", QJsonArray{QJsonObject{{"status", 404}}}}}));
    // The sequence above serves a 404 to the first request and the regular answer with the package
    // address after that, so the second run gets one step further and fails here.
    QVERIFY(m_server.setRoute(QStringLiteral("/pkg/missing.zip"), QJsonObject{{"status", 404}}));
    openWindow();
    child<QCheckBox>("m_pCbAgree")->setChecked(true);
    const auto first = answerNextBox(QStringLiteral("重试"));
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(first->shown, 30000);
    QCOMPARE(first->text, QStringLiteral("更新信息暂时无法获取，请联系客服！"));
    // Armed before the event loop runs again, so the box of the second run cannot open unanswered.
    const auto second = answerNextBox(QMessageBox::Cancel);
    QTRY_VERIFY_WITH_TIMEOUT(second->shown, 30000);
    QCOMPARE(second->text, QStringLiteral("安装包暂时无法获取，请联系客服！"));
    // Two requests for two runs, as a 404 is not retried within a run. The package is asked for
    // once, because the first run never learned its address.
    QCOMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 2);
    QCOMPARE(m_server.requests(QStringLiteral("/pkg/missing.zip")).size(), 1);
    QTRY_VERIFY(!m_window->isVisible());
}

// A folder that cannot be written: "更改安装位置" goes back to the options
// with the folder panel open and "浏览" focused; the tick stays.
void TestOptions::changeFolderAfterFailure()
{
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"status", 200},
                                          {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/never.zip") + "\"}"}}));
    // A plain file stands where a parent folder is needed. Nobody can create a folder below it,
    // whereas permission bits would not stop a suite running as root.
    QFile blocker(m_home->path("a-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openWindow();
    // Set while the panel is still closed, so the height of 466 checked later shows that the
    // window opened the panel by itself.
    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("a-file") + "/Velmor/");
    child<QCheckBox>("m_pCbAgree")->setChecked(true);
    const auto box = answerNextBox(QStringLiteral("更改安装位置"));
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(box->shown, 30000);
    QCOMPARE(box->text, QStringLiteral("无法写入安装位置"));
    QVERIFY2(box->informativeText.contains(QDir::toNativeSeparators(m_home->path("a-file") + "/Velmor/")),
             qPrintable(box->informativeText));

    QTRY_VERIFY(m_window->isVisible() && !QApplication::activeModalWidget());
    QCOMPARE(m_window->size(), QSize(600, 466));
    QCOMPARE(visibleWidgets(), QStringList({"m_pBtnClose", "m_pBtnCustom", "m_pBtnInstall", "m_pBtnSelectPath",
                                            "m_pCbAgree", "m_pEdtInstallPath", "m_pLbBackImg", "m_pLbProtocol",
                                            "m_pLbSplit"}));
    QVERIFY(child<QCheckBox>("m_pCbAgree")->isChecked());
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>("m_pBtnSelectPath"));
    // No request for the package: the folder is tried before anything is downloaded.
    QCOMPARE(m_server.requests(QStringLiteral("/pkg/never.zip")).size(), 0);

    // Another folder, and the install starts again from the options.
    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("elsewhere") + "/Velmor/");
    // Lets the second run end at the update information, with a failure box that Cancel closes.
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"), QJsonObject{{"status", 404}}));
    const auto failure = armFailureAnswer();
    QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    expectFailureAndClose(failure);
}

// The class is declared in this source file, so the code moc generates for it has to be included
// below, after the declaration.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
