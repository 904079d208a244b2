// The installer window as start-up builds it: styled by the compiled-in
// stylesheet, driven through real widgets on the offscreen platform.
#include "orvanepcupdate.h"
#include "startup/stylesheet.h"
#include "startup/translations.h"
#include "uitestsupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

// Checks the installer window's flags, geometry, texts, colours, picture rotation and dragging on
// a real instance. Qt Test calls initTestCase once to set the translation, style and stylesheet on
// the application, and the later tests rely on them. Around each test function, and each row of a
// data-driven one, init builds and shows a new window and cleanup deletes it, so m_window is
// shared by the helpers but its state never passes from one test to the next. The two _data slots
// fill the tables that widgets and dragging fetch row by row.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void styleSheetWithoutByteOrderMark();
    void missingStyleSheetIsSkipped();
    void toolkitTextsInChinese();
    void windowItself();
    void widgets_data();
    void widgets();
    void stylesheetApplies();
    void closeButtonHover();
    void agreementIndicator();
    void bannerRotation();
    void dragging_data();
    void dragging();

private:
    // Searches all descendants and gives null unless one has both this object name and type T, so
    // the names passed in must match those the window sets.
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    // Renders the widget with its children; the point is in the widget's own coordinates.
    static QColor pixel(QWidget *widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }
    // Each channel may differ by at most 11: against a red of 198, the values 187 to 209 pass.
    // Alpha is not compared.
    static bool closeInColour(QColor a, QColor b)
    {
        return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12
               && qAbs(a.blue() - b.blue()) < 12;
    }

    // Built with the test object, so the folders are redirected before init creates the first
    // window; its destructor puts the environment back.
    IsolatedHome m_home; // nothing stored: the window opens with its options
    OrvanePCUpDate *m_window = nullptr;
};

// A failed check here makes Qt Test skip all the test functions, so none runs against a
// half-prepared application.
void TestWindow::initTestCase()
{
    QVERIFY(velmor::startup::installToolkitTranslation(*qApp));
    velmor::startup::applyBaseStyle();
#ifdef Q_OS_WIN
    // The offscreen platform has no native theme (the installer on Windows
    // draws over the system's themed style, which the end-to-end runs under
    // Wine show): the sizes below are those of the plain Windows style, as
    // on Linux.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
#endif
    QVERIFY(velmor::startup::applyStyleSheet(*qApp));
}

void TestWindow::init()
{
    m_window = new OrvanePCUpDate;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

// Runs after a failed test too, since a failing check only returns from the test function.
void TestWindow::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void TestWindow::styleSheetWithoutByteOrderMark()
{
    const QString sheet = qApp->styleSheet();
    // A byte order mark left in would be the first character and push the "* {" rule off the
    // start.
    QVERIFY2(sheet.startsWith(QStringLiteral("* {")), qPrintable(sheet.left(10)));
    QVERIFY(!sheet.contains(QChar(0xFEFF)));
    QVERIFY(sheet.contains(QStringLiteral("#m_pPbDownload::chunk")));
}

void TestWindow::missingStyleSheetIsSkipped()
{
    const QString before = qApp->styleSheet();
    // Failure must return false and also leave the old sheet set, or the tests that follow would
    // run unstyled.
    QVERIFY(!velmor::startup::applyStyleSheet(*qApp, QStringLiteral(":/qss/no_such_sheet")));
    QCOMPARE(qApp->styleSheet(), before);
}

void TestWindow::toolkitTextsInChinese()
{
    // The buttons of the close question and the reminder.
    QMessageBox box;
    // This creates the buttons at once, so their texts can be read without showing the box.
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
    // Removing the shortcut mark turns "是(&Y)" into "是(Y)"; the Ok text below is compared as it
    // is, so it must hold no mark.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("是(Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("否(N)"));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

void TestWindow::windowItself()
{
    QVERIFY(m_window->isWindow());
    // The mask takes away the window type bits, so any hint besides the frameless one fails the
    // comparison.
    QCOMPARE(m_window->windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    QCOMPARE(m_window->size(), QSize(600, 426));
    QCOMPARE(QString::fromLatin1(m_window->metaObject()->className()), QStringLiteral("OrvanePCUpDate"));
    // Without tracking, real move events reach the window only while a button is held.
    QVERIFY(!m_window->hasMouseTracking());
}

void TestWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size"); // empty: sized by its content
    QTest::addColumn<bool>("visible");
    // An empty text is still compared for buttons, but leaves a label unchecked; line edits and
    // the progress bar are not compared at all.
    QTest::addColumn<QString>("text");

    // A default QSize is (-1, -1), which isValid() rejects, so widgets() skips the size check.
    // QSize(0, 0) would count as valid and be compared.
    const QSize content;
    QTest::newRow("picture") << "m_pLbBackImg" << "QLabel" << QPoint(0, 0) << QSize(600, 326) << true << "";
    // Covers the bottom three pixel rows of the picture: 323 + 3 = 326.
    QTest::newRow("accent line") << "m_pLbSplit" << "QLabel" << QPoint(0, 323) << QSize(600, 3) << true << "";
    QTest::newRow("close") << "m_pBtnClose" << "QPushButton" << QPoint(564, 14) << QSize(26, 26) << true << "";
    QTest::newRow("tip") << "pLbTip" << "QLabel" << QPoint(60, 353) << content << false << "正在安装Velmor云电脑";
    QTest::newRow("percent") << "m_pLbProgress" << "QLabel" << QPoint(490, 353) << content << false << "0%";
    QTest::newRow("bar") << "m_pPbDownload" << "QProgressBar" << QPoint(60, 388) << QSize(480, 8) << false << "";
    QTest::newRow("install") << "m_pBtnInstall" << "QPushButton" << QPoint(211, 305) << QSize(179, 43) << true << "立即安装";
    QTest::newRow("agree") << "m_pCbAgree" << "QCheckBox" << QPoint(30, 380) << content << true << "我已仔细阅读并同意";
    QTest::newRow("links") << "m_pLbProtocol" << "QLabel" << QPoint(160, 380) << content << true << "";
    QTest::newRow("custom") << "m_pBtnCustom" << "QPushButton" << QPoint(484, 378) << QSize(90, 24) << true << "自定义安装";
    QTest::newRow("path") << "m_pEdtInstallPath" << "QLineEdit" << QPoint(30, 414) << QSize(464, 32) << false << "";
    QTest::newRow("browse") << "m_pBtnSelectPath" << "QPushButton" << QPoint(502, 414) << QSize(70, 32) << false << "浏览";
}

void TestWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(bool, visible);
    QFETCH(QString, text);

    auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // pos() is relative to the parent, so the table's positions are window coordinates only for
    // direct children.
    QCOMPARE(widget->parentWidget(), m_window);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->pos(), pos);
    QCOMPARE(widget->isVisible(), visible);
    if (size.isValid()) {
        // Hidden widgets take their size when first shown. The stylesheet
        // sizes the content box of buttons and line edits; their frame and
        // padding come on top.
        const QSize shown = visible ? widget->size()
                                    : widget->sizeHint()
                                          .expandedTo(widget->minimumSize())
                                          .boundedTo(widget->maximumSize());
        QCOMPARE(shown, size);
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget); label && !text.isEmpty())
        QCOMPARE(label->text(), text);
}

void TestWindow::stylesheetApplies()
{
    // Background of the window outside every widget, below the links.
    QVERIFY(closeInColour(pixel(m_window, QPoint(300, 415)), QColor(0x11, 0x11, 0x13)));
    // Row 324 is the middle of the accent line (323 to 325), and x = 20 is clear of the install
    // button, which starts at 211.
    QVERIFY(closeInColour(pixel(m_window, QPoint(20, 324)), QColor(0xC6, 0xEC, 0x4B)));
    // One resize tries to grow the window and the next to shrink it, so both the upper and the
    // lower size limits are exercised.
    m_window->resize(800, 500);
    QCOMPARE(m_window->width(), 600);
    m_window->resize(600, 300);
    QCOMPARE(m_window->height(), 426);

    QCOMPARE(child<QLabel>("pLbTip")->font().pixelSize(), 14);
    QCOMPARE(child<QPushButton>("m_pBtnInstall")->font().pixelSize(), 14);
    QVERIFY(child<QPushButton>("m_pBtnInstall")->font().bold());
    QCOMPARE(child<QCheckBox>("m_pCbAgree")->font().pixelSize(), 12);

    auto *bar = child<QProgressBar>("m_pPbDownload");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(!bar->isTextVisible());
    auto *custom = child<QPushButton>("m_pBtnCustom");
    QCOMPARE(custom->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(custom->iconSize(), QSize(20, 20));
    // QImage equality also compares the pixel format, so the file's image is converted to the
    // premultiplied one before the comparison.
    QCOMPARE(custom->icon().pixmap(20, 20).toImage(), QImage(QStringLiteral(":/img/down")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QVERIFY(child<QLineEdit>("m_pEdtInstallPath")->isReadOnly());
    // Exact equality: a vertical flag, such as the one in QLabel's default alignment, would fail
    // here.
    QCOMPARE(child<QLabel>("m_pLbProgress")->alignment(), Qt::AlignRight);
    QCOMPARE(child<QLabel>("m_pLbProtocol")->alignment(), Qt::AlignLeft);
}

void TestWindow::closeButtonHover()
{
    // The cross is grey (":/img/close") and turns white under the mouse
    // (":/img/close_hover"): compare the brightest pixel of the button.
    auto *close = child<QPushButton>("m_pBtnClose");
    // Grabs the button's area from the window, so whatever lies behind the cross counts towards
    // the brightest pixel too.
    auto brightest = [this, close] {
        const QImage image = m_window->grab(close->geometry()).toImage();
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = qMax(best, qGray(image.pixel(x, y)));
        return best;
    };
    const int normal = brightest();
    QVERIFY2(normal > 140 && normal < 200, QByteArray::number(normal));

    QTest::mouseMove(close, close->rect().center());
    // The second grab has to wait for the button to register the mouse, or it could still show the
    // grey cross.
    QTRY_VERIFY(close->underMouse());
    const int hover = brightest();
    QVERIFY2(hover > 240, QByteArray::number(hover));
}

void TestWindow::agreementIndicator()
{
    auto *agree = child<QCheckBox>("m_pCbAgree");
    QStyleOptionButton option;
    // Fills in the rectangle and state from the check box; the style works out the indicator's
    // place from them, so this comes first.
    option.initFrom(agree);
    const QRect box = agree->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, agree);
    const QPoint inside = box.topLeft() + QPoint(4, 3); // lime part of the check picture
    const QColor lime(0xC6, 0xEC, 0x4B);

    // The point must not be lime beforehand, or the check after ticking would prove nothing.
    QVERIFY(!closeInColour(pixel(agree, inside), lime));
    agree->setChecked(true);
    QVERIFY2(closeInColour(pixel(agree, inside), lime), qPrintable(pixel(agree, inside).name()));
}

void TestWindow::bannerRotation()
{
    // Searches without a name, so a second QTimer in the window could be the one found here.
    auto *timer = m_window->findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);

    auto *picture = child<QLabel>("m_pLbBackImg");
    const QImage one = QPixmap(QStringLiteral(":/img/img1")).toImage();
    const QImage two = QPixmap(QStringLiteral(":/img/img2")).toImage();
    // Equal pictures, or two that failed to load, would let the rotation checks below pass without
    // any change.
    QVERIFY(one != two);
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage(), one);

    // The first timeout shows picture one again, although the window already opens with it; the
    // alternation starts at the second.
    const QImage expected[] = {one, two, one, two};
    for (const QImage &image : expected) {
        // Emits the signal by name, so four turns need no 20 seconds of waiting.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage(), image);
    }
}

void TestWindow::dragging_data()
{
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<QPoint>("press");        // inside the window; none: no press
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left button") << int(Qt::LeftButton) << QPoint(300, 200) << false << true;
    QTest::newRow("right button") << int(Qt::RightButton) << QPoint(120, 410) << false << true;
    // QPoint(0, 0) is the null point, the same value as the QPoint() of the "no press" row;
    // neither row expects a drag.
    QTest::newRow("press on the top-left pixel") << int(Qt::LeftButton) << QPoint(0, 0) << false << false;
    QTest::newRow("moves after the release") << int(Qt::LeftButton) << QPoint(300, 200) << true << false;
    QTest::newRow("no press") << int(Qt::NoButton) << QPoint() << false << false;
}

void TestWindow::dragging()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(QPoint, press);
    QFETCH(bool, releaseFirst);
    QFETCH(bool, moves);

    m_window->move(100, 100);
    // Read back instead of assuming (100, 100), so the checks hold wherever the platform put the
    // window.
    const QPoint start = m_window->pos();
    // The global position is worked out from where the window stands at that moment, and sendEvent
    // returns only after the window has handled the event, so pos() can be checked straight away.
    auto send = [this](QEvent::Type type, QPoint local, Qt::MouseButton which, Qt::MouseButtons held) {
        QMouseEvent event(type, local, m_window->mapToGlobal(local), which, held, Qt::NoModifier);
        QApplication::sendEvent(m_window, &event);
    };
    if (button != Qt::NoButton) {
        send(QEvent::MouseButtonPress, press, button, button);
        // The move that follows still reports the button as held, so the window has to stop
        // dragging because of the release itself.
        if (releaseFirst)
            send(QEvent::MouseButtonRelease, press, button, Qt::NoButton);
    }
    // Drag by (+40, +25): the grabbed point stays under the cursor.
    send(QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton, button);
    // With the window at (100, 100) and a press at (300, 200), the cursor goes to global (440,
    // 325); taking off the press point gives (140, 125), which is start + (40, 25).
    QCOMPARE(m_window->pos(), moves ? start + QPoint(40, 25) : start);
    send(QEvent::MouseButtonRelease, press + QPoint(40, 25), button, Qt::NoButton);
    // Were the drag still on after the release, this move would shift the window again and the
    // last check would fail.
    send(QEvent::MouseMove, press + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    QCOMPARE(m_window->pos(), moves ? start + QPoint(40, 25) : start);
}

// Creates the QApplication before the TestWindow object, so qApp is ready for initTestCase.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
