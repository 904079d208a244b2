// The window by keyboard and for screen readers: Tab through every control
// in reading order, Enter and Space, Escape, the focus ring (keyboard
// only), and the accessibility tree with a name and a role for every
// control.
#include "orvanepcupdate.h"
#include "linkareas.h"
#include "localupdateservice.h"
#include "startup/stylesheet.h"
#include "uitestsupport.h"
#include "urlcatcher.h"
#include "zipbuilder.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QDesktopServices>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QUrl>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowTitle();
    void tabOrder();
    void tabOrderWithPanel();
    void enterAndSpace_data();
    void enterAndSpace();
    void enterWithoutFocusInstalls();
    void installByKeyboard();
    void linksByKeyboard_data();
    void linksByKeyboard();
    void escape();
    void focusRingFromKeyboardOnly();
    void focusRingAroundEachControl();
    void accessibilityTree();
    void accessibleLinks();
    void accessibleProgress();

private:
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    void openWindow();
    // Where the keyboard focus is: the control's object name, with the
    // link's text for a link of the agreement label.
    QString focusName() const;
    QStringList tabThrough(int presses, Qt::Key key = Qt::Key_Tab);
    QWidget *ring() const { return child<QWidget>("focusRing"); }
    static QString linkText(int index)
    {
        return index == 0 ? QStringLiteral("《Velmor云游戏许可及服务协议》") : QStringLiteral("《隐私保护指引》");
    }

    velmor::testing::HttpsTestServer m_server;
    std::unique_ptr<IsolatedHome> m_home;
    OrvanePCUpDate *m_window = nullptr;
};

void TestKeyboard::initTestCase()
{
    velmor::startup::applyBaseStyle();
    QVERIFY(velmor::startup::applyStyleSheet(*qApp));
    QString error;
    QVERIFY2(useLocalUpdateService(m_server, &error), qPrintable(error));
}

// Windows: Wine runs the suite elevated and has no desktop shell window, so
// "立即打开" starts nothing and says so in a box, answered here.
static std::shared_ptr<BoxSeen> answerElevatedStart()
{
#ifdef Q_OS_WIN
    return answerNextBox(QMessageBox::Ok);
#else
    return nullptr;
#endif
}

void TestKeyboard::init()
{
#ifndef Q_OS_WIN
    // As root the client starts as the user sudo names.
    if (geteuid() == 0) {
        qputenv("SUDO_UID", "65534");
        qputenv("SUDO_GID", "65534");
    }
#endif
    m_home = std::make_unique<IsolatedHome>();
}

void TestKeyboard::cleanup()
{
    qunsetenv("SUDO_UID");
    qunsetenv("SUDO_GID");
    delete m_window;
    m_window = nullptr;
    m_home.reset();
}

void TestKeyboard::openWindow()
{
    m_window = new OrvanePCUpDate;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

QString TestKeyboard::focusName() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("(none)");
    if (auto *label = qobject_cast<QLabel *>(focus)) {
        const int link = velmor::ui::focusedLink(*label);
        return link < 0 ? focus->objectName() + ":(no link)" : velmor::ui::linkAreas(*label).at(link).text;
    }
    return focus->objectName();
}

QStringList TestKeyboard::tabThrough(int presses, Qt::Key key)
{
    QStringList seen;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_window, key);
        QCoreApplication::processEvents(); // the link focus settles after the event
        seen << focusName();
    }
    return seen;
}

void TestKeyboard::windowTitle()
{
    openWindow();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Velmor云电脑 安装程序"));
}

void TestKeyboard::tabOrder()
{
    openWindow();
    const QStringList order{"m_pCbAgree", linkText(0), linkText(1), "m_pBtnCustom", "m_pBtnInstall",
                            "m_pBtnClose"};
    QCOMPARE(tabThrough(order.size() + 1), order + QStringList{"m_pCbAgree"});
    // And back, link by link.
    QCOMPARE(tabThrough(order.size(), Qt::Key_Backtab),
             QStringList({"m_pBtnClose", "m_pBtnInstall", "m_pBtnCustom", linkText(1), linkText(0),
                          "m_pCbAgree"}));
}

void TestKeyboard::tabOrderWithPanel()
{
    openWindow();
    child<QPushButton>("m_pBtnCustom")->click();
    QCOMPARE(tabThrough(8), QStringList({"m_pCbAgree", linkText(0), linkText(1), "m_pBtnCustom",
                                         "m_pEdtInstallPath", "m_pBtnSelectPath", "m_pBtnInstall",
                                         "m_pBtnClose"}));
}

void TestKeyboard::enterAndSpace_data()
{
    QTest::addColumn<int>("keyValue");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestKeyboard::enterAndSpace()
{
    QFETCH(int, keyValue);
    const auto key = Qt::Key(keyValue);
    openWindow();
    auto *agree = child<QCheckBox>("m_pCbAgree");
    auto *custom = child<QPushButton>("m_pBtnCustom");

    // Space ticks the agreement box; Enter there is the install button
    // (here: the reminder, the box not ticked).
    tabThrough(1);
    QCOMPARE(focusName(), QStringLiteral("m_pCbAgree"));
    if (key == Qt::Key_Space) {
        QTest::keyClick(agree, key);
        QVERIFY(agree->isChecked());
        QTest::keyClick(agree, key);
        QVERIFY(!agree->isChecked());
    } else {
        const auto reminder = answerNextBox(QMessageBox::Ok);
        QTest::keyClick(agree, key);
        QTRY_VERIFY(reminder->shown);
        QCOMPARE(reminder->text, QStringLiteral("请仔细阅读并同意服务协议与隐私保护指引"));
        QVERIFY(!agree->isChecked());
    }

    // The custom-install toggle opens and closes the panel.
    custom->setFocus(Qt::TabFocusReason);
    QTest::keyClick(custom, key);
    QTRY_COMPARE(m_window->size(), QSize(600, 466));
    QTest::keyClick(custom, key);
    QTRY_COMPARE(m_window->size(), QSize(600, 426));

    // Browse opens the folder dialog.
    custom->click();
    auto *browse = child<QPushButton>("m_pBtnSelectPath");
    browse->setFocus(Qt::TabFocusReason);
    bool dialog = false;
    onNextModal([&](QWidget *modal) {
        dialog = FolderDialog::isOne(modal);
        modal->close();
    });
    QTest::keyClick(browse, key);
    QTRY_VERIFY(dialog);

    // The install button, without the tick, shows the reminder.
    auto *install = child<QPushButton>("m_pBtnInstall");
    install->setFocus(Qt::TabFocusReason);
    const auto reminder = answerNextBox(QMessageBox::Ok);
    QTest::keyClick(install, key);
    QTRY_VERIFY(reminder->shown);
    QCOMPARE(reminder->text, QStringLiteral("请仔细阅读并同意服务协议与隐私保护指引"));

    // The close button asks first.
    auto *close = child<QPushButton>("m_pBtnClose");
    close->setFocus(Qt::TabFocusReason);
    const auto question = answerNextBox(QMessageBox::No);
    QTest::keyClick(close, key);
    QTRY_VERIFY(question->shown);
    QCOMPARE(question->text, QStringLiteral("确定要取消安装并退出吗?"));
    QVERIFY(m_window->isVisible());
}

void TestKeyboard::enterWithoutFocusInstalls()
{
    // Nothing focused: Enter is the main button; after completion it opens
    // the client (here: none installed) and ends the installer.
    openWindow();
    QCOMPARE(QApplication::focusWidget(), m_window);
    const auto reminder = answerNextBox(QMessageBox::Ok);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(reminder->shown);

    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("empty") + '/');
    QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Q_ARG(int, 1004),
                                      Q_ARG(QString, QStringLiteral("{\"code\": 0}"))));
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->text(), QStringLiteral("立即打开"));
    const auto notStarted = answerElevatedStart();
    QTest::keyClick(m_window, Qt::Key_Enter);
    QVERIFY(!m_window->isVisible());
}

// A whole installation by keyboard, with the real worker: Space ticks the
// box, Enter on it installs (the tick stays); the hidden options take the
// focus with them; on completion "立即打开" has the focus, the page is
// announced, and Enter opens the client.
void TestKeyboard::installByKeyboard()
{
    const std::string package = ziptest::buildArchive({ziptest::file("OrvaneClient.exe", "client"),
                                                      ziptest::file("data/readme.txt", "readme")})
                                    .bytes;
    QVERIFY(m_server.setRoute(QStringLiteral("/pkg/client.zip"),
                              QJsonObject{{"body_b64", QString::fromLatin1(QByteArray(package.data(), int(package.size())).toBase64())}}));
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{"status", 200},
                                          {"body", "{\"zipUrl\":\"" + m_server.url("/pkg/client.zip") + "\"}"}}));
    QVERIFY(m_server.setRoute(QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke"),
                              QJsonObject{{"status", 200}, {"body", "{}"}}));
    openWindow();
    auto *agree = child<QCheckBox>("m_pCbAgree");
    auto *button = child<QPushButton>("m_pBtnInstall");
    // To the second link first, so that a link held the focus last.
    tabThrough(3);
    QCOMPARE(focusName(), linkText(1));
    tabThrough(2, Qt::Key_Backtab);
    QCOMPARE(focusName(), QStringLiteral("m_pCbAgree"));
    QTest::keyClick(agree, Qt::Key_Space);
    QVERIFY(agree->isChecked());
    QTest::keyClick(agree, Qt::Key_Return);
    QVERIFY(agree->isChecked());
    QVERIFY(child<QProgressBar>("m_pPbDownload")->isVisible());

    // No hidden control keeps the focus, and none is in the tree.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY2(!focus || focus == m_window || focus->isVisible(), qPrintable(focus->objectName()));
    QAccessibleInterface *links = QAccessible::queryAccessibleInterface(child<QLabel>("m_pLbProtocol"));
    for (int i = 0; i < links->childCount(); ++i) {
        QVERIFY(links->child(i)->state().invisible);
        QVERIFY(!links->child(i)->state().focused);
    }
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_window);
    QCOMPARE(window->text(QAccessible::Description), QStringLiteral("正在安装"));

    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->text() == QStringLiteral("立即打开"), 30000);
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(window->text(QAccessible::Description), QStringLiteral("安装完成，按回车键打开Velmor云电脑"));
    QVERIFY(QAccessible::queryAccessibleInterface(button)->state().focused);

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const auto notStarted = answerElevatedStart();
    QTest::keyClick(button, Qt::Key_Return);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QVERIFY(catcher.urls.isEmpty());
    QTRY_VERIFY(!m_window->isVisible());
}

void TestKeyboard::linksByKeyboard_data()
{
    QTest::addColumn<int>("keyValue");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestKeyboard::linksByKeyboard()
{
    QFETCH(int, keyValue);
    const auto key = Qt::Key(keyValue);
    openWindow();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    auto *links = child<QLabel>("m_pLbProtocol");

    tabThrough(2);
    QTest::keyClick(links, key);
    tabThrough(1);
    QTest::keyClick(links, key);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QCOMPARE(catcher.urls.size(), 2);
    QVERIFY(catcher.urls[0].fragment().endsWith("velmoryonghuxieyi"));
    QVERIFY(catcher.urls[1].fragment().endsWith("velmoryinsixieyi"));
    // Opening a link leaves the window as it was.
    QVERIFY(m_window->isVisible());
    QCOMPARE(focusName(), linkText(1));
}

void TestKeyboard::escape()
{
    openWindow();
    // Options: the close question; No keeps the window.
    const auto question = answerNextBox(QMessageBox::No);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(question->shown);
    QCOMPARE(question->text, QStringLiteral("确定要取消安装并退出吗?"));
    QVERIFY(m_window->isVisible());

    // Completed: ends at once, without a question.
    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("installed") + '/');
    QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Q_ARG(int, 1004),
                                      Q_ARG(QString, QStringLiteral("{\"code\": 0}"))));
    QTest::keyClick(m_window, Qt::Key_Escape);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->isVisible());
}

void TestKeyboard::focusRingFromKeyboardOnly()
{
    openWindow();
    QVERIFY(ring());
    QVERIFY(!ring()->isVisible());
    QVERIFY(ring()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A click gives no control the focus and shows no ring.
    auto *agree = child<QCheckBox>("m_pCbAgree");
    QTest::mouseClick(agree, Qt::LeftButton);
    QVERIFY(agree->isChecked());
    QCoreApplication::processEvents();
    QVERIFY(!agree->hasFocus());
    QVERIFY(!ring()->isVisible());

    // Tab: the ring surrounds the focused control, in the accent colour.
    tabThrough(1);
    QTRY_VERIFY(ring()->isVisible());
    QVERIFY(ring()->geometry().contains(agree->geometry()));
    const QImage drawn = m_window->grab(ring()->geometry()).toImage();
    const QColor onRing = drawn.pixelColor(drawn.width() / 2, 0);
    QVERIFY2(qAbs(onRing.red() - 0xC6) < 40 && qAbs(onRing.green() - 0xEC) < 40 && qAbs(onRing.blue() - 0x4B) < 40,
             qPrintable(onRing.name()));

    // A mouse press anywhere hides it; the focus stays where it was.
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(300, 200));
    QTRY_VERIFY(!ring()->isVisible());
    QVERIFY(agree->hasFocus());
    // The keyboard brings it back.
    tabThrough(1);
    QTRY_VERIFY(ring()->isVisible());
}

void TestKeyboard::focusRingAroundEachControl()
{
    openWindow();
    child<QPushButton>("m_pBtnCustom")->click();
    auto *links = child<QLabel>("m_pLbProtocol");
    const QVector<velmor::ui::LinkArea> areas = velmor::ui::linkAreas(*links);
    QCOMPARE(areas.size(), 2);

    QList<QRect> rings;
    for (int i = 0; i < 8; ++i) {
        tabThrough(1);
        QTRY_VERIFY(ring()->isVisible());
        QWidget *focus = QApplication::focusWidget();
        QRect target = focus->geometry();
        if (focus == links)
            target = areas.at(velmor::ui::focusedLink(*links)).rect.translated(links->pos());
        QVERIFY2(ring()->geometry().contains(target), qPrintable(focusName()));
        // Close around it: a few pixels, never the whole row.
        QVERIFY2(ring()->width() - target.width() <= 8 && ring()->height() - target.height() <= 8,
                 qPrintable(focusName()));
        QVERIFY(m_window->rect().contains(ring()->geometry()));
        rings << ring()->geometry();
    }
    // The two links get rings of their own, side by side.
    QVERIFY(rings[1].right() < rings[2].left());
    QVERIFY(areas[0].rect.width() > areas[1].rect.width());
}

void TestKeyboard::accessibilityTree()
{
    openWindow();
    child<QPushButton>("m_pBtnCustom")->click();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_window);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Velmor云电脑 安装程序"));
    QVERIFY(window->role() == QAccessible::Window || window->role() == QAccessible::Client);

    const QSet<QAccessible::Role> interactive{QAccessible::PushButton, QAccessible::CheckBox,
                                              QAccessible::EditableText, QAccessible::Link};
    QHash<QString, QAccessible::Role> found; // name -> role, of the visible controls
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *item = node->child(i);
            QVERIFY(item && item->isValid());
            QCOMPARE(item->parent(), node);
            QCOMPARE(node->indexOfChild(item), i);
            if (item->state().invisible)
                continue;
            const QString name = item->text(QAccessible::Name);
            if (interactive.contains(item->role()) || item->state().focusable) {
                QVERIFY2(!name.trimmed().isEmpty(), qPrintable(QString::number(item->role(), 16)));
                QVERIFY2(!item->rect().isEmpty(), qPrintable(name));
                found.insert(name, item->role());
            }
            walk(item);
        }
    };
    walk(window);

    const QHash<QString, QAccessible::Role> expected{
        {"我已仔细阅读并同意《Velmor云游戏许可及服务协议》和《隐私保护指引》", QAccessible::CheckBox},
        {"Velmor云游戏许可及服务协议", QAccessible::Link},
        {"隐私保护指引", QAccessible::Link},
        {"自定义安装", QAccessible::PushButton},
        {"安装位置", QAccessible::EditableText},
        {"浏览安装位置", QAccessible::PushButton},
        {"立即安装", QAccessible::PushButton},
        {"关闭", QAccessible::PushButton},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(found.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(found.value(it.key()), it.value());
    }
    // The group of links is named as well.
    QAccessibleInterface *links = QAccessible::queryAccessibleInterface(child<QLabel>("m_pLbProtocol"));
    QCOMPARE(links->text(QAccessible::Name), QStringLiteral("服务协议与隐私保护指引"));
    QCOMPARE(links->childCount(), 2);
    // The install path's value is the folder.
    QAccessibleInterface *path = QAccessible::queryAccessibleInterface(child<QLineEdit>("m_pEdtInstallPath"));
    QCOMPARE(path->text(QAccessible::Value), child<QLineEdit>("m_pEdtInstallPath")->text());
}

void TestKeyboard::accessibleLinks()
{
    openWindow();
    auto *label = child<QLabel>("m_pLbProtocol");
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(label);
    QAccessibleInterface *second = group->child(1);
    QVERIFY(!second->state().focused);
    QVERIFY(!group->focusChild());

    // Focus follows the keyboard.
    tabThrough(3);
    QVERIFY(second->state().focused);
    QCOMPARE(group->focusChild(), second);
    // Its place on the screen is where the link is drawn.
    const QRect area = velmor::ui::linkAreas(*label).at(1).rect;
    QCOMPARE(second->rect(), QRect(label->mapToGlobal(area.topLeft()), area.size()));
    QCOMPARE(group->childAt(second->rect().center().x(), second->rect().center().y()), second);

    // Pressing it opens it, as a click does.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QAccessibleActionInterface *actions = second->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    actions->doAction(QAccessibleActionInterface::pressAction());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY(catcher.urls[0].fragment().endsWith("velmoryinsixieyi"));
}

void TestKeyboard::accessibleProgress()
{
    openWindow();
    QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Q_ARG(int, 1003),
                                      Q_ARG(QString, QStringLiteral("{\"code\": 0, \"total\": 4, \"recv\": 3}"))));
    auto *bar = QAccessible::queryAccessibleInterface(child<QProgressBar>("m_pPbDownload"));
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("安装进度"));
    QVERIFY(bar->valueInterface());
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 87);
    QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 100);
    auto *percent = QAccessible::queryAccessibleInterface(child<QLabel>("m_pLbProgress"));
    QCOMPARE(percent->text(QAccessible::Name), QStringLiteral("87%"));
    QCOMPARE(percent->text(QAccessible::Description), QStringLiteral("安装进度"));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
