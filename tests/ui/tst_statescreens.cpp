// Screenshots of the window's states that ask the user something, with the
// real worker, on a screen scaled by QT_SCREEN_SCALE_FACTORS (CTest runs
// this suite at 100 % and 200 %): the cancel question, the failure box
// with "重试" and "更改安装位置", the completion page with the keyboard focus
// on "立即打开". Each is saved as a PNG (the window with the box drawn where
// it stands) into shots/ beside the suite, VELMOR_STATE_SHOTS picks
// another folder; look at them after a change. The checks: the box is the
// window's (dark, over the window's middle), its icon drawn for the
// screen's ratio, and the focus ring around the main button.
#include "orvanepcupdate.h"
#include "startup/highdpi.h"
#include "startup/stylesheet.h"
#include "localupdateservice.h"
#include "uitestsupport.h"
#include "zipbuilder.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QtMath>

using velmor::testing::HttpsTestServer;

class TestStateScreens : public QObject
{
    Q_OBJECT

public:
    static void initMain() { velmor::startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelQuestion();
    void failureWithRetry();
    void completionFocus();

private:
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    void openWindow();
    void startByKeyboard();
    // The window with the modal box (if any) drawn where it stands, saved
    // as <name>-<percent>.png; checks the box's look.
    void shoot(const QString &name, QMessageBox *box);
    qreal ratio() const { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

    HttpsTestServer m_server;
    std::unique_ptr<IsolatedHome> m_home;
    OrvanePCUpDate *m_window = nullptr;
    QString m_shots;
};

void TestStateScreens::initTestCase()
{
    velmor::startup::applyBaseStyle();
    QVERIFY(velmor::startup::applyStyleSheet(*qApp));
    QString error;
    QVERIFY2(useLocalUpdateService(m_server, &error), qPrintable(error));
    m_shots = qEnvironmentVariable("VELMOR_STATE_SHOTS", QCoreApplication::applicationDirPath() + "/shots");
    // Under Wine the suites run as a user who may not write the build folder.
    if (!QDir().mkpath(m_shots) || !QFileInfo(m_shots).isWritable())
        m_shots = QDir::temp().filePath(QStringLiteral("velmor-state-shots"));
    QVERIFY(QDir().mkpath(m_shots));
    qInfo("screenshots at %d %% in %s", int(ratio() * 100), qPrintable(m_shots));
}

void TestStateScreens::init()
{
    m_home = std::make_unique<IsolatedHome>();
    QVERIFY(m_server.clearRequests());
}

void TestStateScreens::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_home.reset();
}

void TestStateScreens::openWindow()
{
    m_window = new OrvanePCUpDate;
    m_window->move(100, 80);
    m_window->show();
    // No window manager on the test's X server: the window asks for the
    // keyboard itself.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void TestStateScreens::startByKeyboard()
{
    auto *agree = child<QCheckBox>("m_pCbAgree");
    QTest::keyClick(m_window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), agree);
    QTest::keyClick(agree, Qt::Key_Space);
    QTest::keyClick(agree, Qt::Key_Return);
}

void TestStateScreens::shoot(const QString &name, QMessageBox *box)
{
    QImage image = m_window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (box) {
        const QImage drawn = box->grab().toImage();
        const QPoint at = box->frameGeometry().topLeft() - m_window->frameGeometry().topLeft();
        QPainter painter(&image);
        painter.drawImage(at, drawn); // both carry the screen's ratio
        painter.end();

        // The window's dark, not the toolkit's grey; over the window's middle.
        const QColor background = drawn.pixelColor(drawn.width() - int(8 * ratio()), int(8 * ratio()));
        QVERIFY2(background.lightness() < 50, qPrintable(background.name()));
        // (The offscreen screen under Wine is 400x300 at 200 %: there the
        // window does not fit on it and nothing is checked of the place.)
        if (m_window->screen()->availableGeometry().contains(m_window->frameGeometry())) {
            const QPoint offset = box->frameGeometry().center() - m_window->frameGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 4,
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        }
        // Drawn for this screen: as many pixels as the ratio asks for.
        QVERIFY2(qAbs(box->iconPixmap().devicePixelRatioF() - ratio()) < 0.001,
                 qPrintable(QString::number(box->iconPixmap().devicePixelRatioF())));
        QCOMPARE(box->iconPixmap().width(), qCeil(36 * ratio()));
    }
    QCOMPARE(image.size(), (QSizeF(m_window->size()) * ratio()).toSize());
    const QString path = QStringLiteral("%1/%2-%3.png").arg(m_shots, name).arg(int(ratio() * 100));
    QVERIFY(image.save(path));
    qInfo("%s", qPrintable(path));
}

// During the update-information request (it never comes).
void TestStateScreens::cancelQuestion()
{
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"mode", "stall_before_headers"}, {"stall_seconds", 60}}));
    openWindow();
    startByKeyboard();
    QTRY_COMPARE(m_server.requests(QStringLiteral("/PC/velmor_updateInfo")).size(), 1);

    bool shot = false;
    onNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // Answered whatever a check says, so that the box never stays.
        const auto answer = qScopeGuard([box] { box->button(QMessageBox::Yes)->click(); });
        QCOMPARE(box->text(), QStringLiteral("确定要取消安装吗？"));
        QTest::qWait(50); // laid out and painted
        shot = true;
        shoot(QStringLiteral("cancel-question"), box);
    });
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(shot);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
}

// A folder that cannot be written: "重试", "更改安装位置", "取消"; the bar
// says it failed.
void TestStateScreens::failureWithRetry()
{
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"status", 200},
                                          {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/never.zip") + "\"}"}}));
    QFile blocker(m_home->path("a-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openWindow();
    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("a-file") + "/Velmor/");

    bool shot = false;
    onNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        const auto answer = qScopeGuard([box] { box->button(QMessageBox::Cancel)->click(); });
        shot = true;
        QCOMPARE(box->buttons().size(), 3);
        QTest::qWait(50);
        shoot(QStringLiteral("failure-retry"), box);
        // The failure icon is red.
        const QLabel *iconLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
        QVERIFY(iconLabel);
        // Left of the white cross in its middle.
        const QPoint iconAt = iconLabel->mapTo(box, iconLabel->rect().center() - QPoint(12, 0));
        const QColor icon = box->grab().toImage().pixelColor(iconAt * ratio());
        QVERIFY2(icon.red() > 180 && icon.green() < 120, qPrintable(icon.name()));
        QCOMPARE(child<QLabel>("m_pLbProgress")->text(), QStringLiteral("安装失败"));
    });
    startByKeyboard();
    QTRY_VERIFY_WITH_TIMEOUT(shot, 30000);
    QTRY_VERIFY(!m_window->isVisible());
}

// Installed by keyboard: the ring is around "立即打开", which has the focus.
void TestStateScreens::completionFocus()
{
    const std::string package = ziptest::buildArchive({ziptest::file("OrvaneClient.exe", "client")}).bytes;
    QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"),
                              QJsonObject{{"body_b64", QString::fromLatin1(QByteArray(package.data(), int(package.size())).toBase64())}}));
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"status", 200},
                                          {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/client.zip") + "\"}"}}));
    QVERIFY(m_server.setRoute(QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke"),
                              QJsonObject{{"status", 200}, {"body", "{}"}}));
    openWindow();
    startByKeyboard();
    auto *button = child<QPushButton>("m_pBtnInstall");
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->text() == QStringLiteral("立即打开"), 30000);
    QCOMPARE(QApplication::focusWidget(), button);
    auto *ring = child<QWidget>("focusRing");
    QTRY_VERIFY(ring->isVisible());
    QVERIFY(ring->geometry().contains(button->geometry()));
    QTest::qWait(50);
    shoot(QStringLiteral("completion-focus"), nullptr);
}

QTEST_MAIN(TestStateScreens)
#include "tst_statescreens.moc"
