// The window on a screen scaled by QT_SCREEN_SCALE_FACTORS (CTest runs this suite
// at 125 %, 150 % and 200 %): the same layout in logical pixels as at
// 100 %, nothing overlapping or cut, and every picture drawn from its
// "@2x" file, scaled smoothly to the screen's ratio.
#include "orvanepcupdate.h"
#include "pictures.h"
#include "startup/highdpi.h"
#include "startup/stylesheet.h"
#include "localupdateservice.h"
#include "uitestsupport.h"

#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

using velmor::testing::HttpsTestServer;

namespace {

// Mean difference per channel of two images of the same size.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                   + std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

// A picture of the bundle as a screen of `ratio` would show it, made from
// the picture itself (1x) or from its "@2x" file, scaled smoothly.
QImage scaledPicture(const QString &path, qreal ratio, bool fromDouble)
{
    QImage source(fromDouble ? velmor::ui::doubleSizeName(path) : path);
    const QSizeF logical = QSizeF(source.size()) / (fromDouble ? 2.0 : 1.0);
    const QSize device(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio)));
    QImage scaled = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// A second monitor at another scale, beside the first. The platform
// reports a window's move onto it as the Windows plugin does when a window
// crosses to a monitor of another DPI: the window's screen changes.
class ScaledScreen : public QPlatformScreen
{
public:
    ScaledScreen(qreal ratio, int left) : m_ratio(ratio), m_left(left) {}
    QRect geometry() const override
    {
        return QRect(m_left, 0, int(1600 * m_ratio), int(1200 * m_ratio));
    }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
    QDpi logicalDpi() const override { return QDpi(96 * m_ratio, 96 * m_ratio); }
    QString name() const override { return QStringLiteral("second monitor"); }

private:
    qreal m_ratio;
    int m_left;
};

} // namespace

class TestHighDpi : public QObject
{
    Q_OBJECT

public:
    // Before the test's application object exists, as in main().
    static void initMain() { velmor::startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void screenRatio();
    void layout_data();
    void layout();
    void widerTextKeepsAgreementApart();
    void bannerFromDoubleSize();
    void completionPictureFromDoubleSize();
    void closeButtonFromDoubleSize();
    void checkMarkFromDoubleSize();
    void arrowIconHasDoubleSize();
    void followsScaleChange();

private:
    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    void openWindow();
    void complete();
    qreal ratio() const { return m_window->devicePixelRatioF(); }
    // The window as the screen shows it, in device pixels.
    QImage grab(const QRect &logical) const { return m_window->grab(logical).toImage(); }
    // How far the shown pixels are from the picture made from the "@2x"
    // file and from the 1x picture: the first must be close, and much
    // closer than the second.
    void expectFromDoubleSize(const QImage &shown, const QImage &fromDouble, const QImage &fromSingle,
                              const char *what);
    // A picture the stylesheet draws: `area` of the window as shown, and
    // as shown when `rule` points the widget at a copy of the picture
    // with its "@2x" file beside it, and at a copy without.
    void expectStyleSheetPicture(QWidget *widget, const QRect &area, const QString &picture,
                                 const QString &rule);

    HttpsTestServer m_server;
    std::unique_ptr<IsolatedHome> m_home;
    OrvanePCUpDate *m_window = nullptr;
};

void TestHighDpi::initTestCase()
{
    velmor::startup::applyBaseStyle();
    QVERIFY(velmor::startup::applyStyleSheet(*qApp));
    QString error;
    QVERIFY2(useLocalUpdateService(m_server, &error), qPrintable(error));
}

void TestHighDpi::init()
{
    m_home = std::make_unique<IsolatedHome>();
    // A first installation waits for the update service until its time-out.
    QVERIFY(m_server.setRoute(QStringLiteral("/PC/velmor_updateInfo"),
                              QJsonObject{{QStringLiteral("mode"), QStringLiteral("stall_before_headers")},
                                          {QStringLiteral("stall_seconds"), 5}}));
}

void TestHighDpi::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_home.reset();
}

void TestHighDpi::openWindow()
{
    m_window = new OrvanePCUpDate;
    m_window->move(10, 10);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestHighDpi::complete()
{
    child<QLineEdit>("m_pEdtInstallPath")->setText(m_home->path("install") + '/');
    QVERIFY(QMetaObject::invokeMethod(m_window, "slt_netReqFinish", Qt::DirectConnection,
                                      Q_ARG(int, 1004), Q_ARG(QString, QStringLiteral("{\"code\": 0}"))));
}

void TestHighDpi::expectFromDoubleSize(const QImage &shown, const QImage &fromDouble,
                                       const QImage &fromSingle, const char *what)
{
    const double toDouble = meanDifference(shown, fromDouble);
    const double toSingle = meanDifference(shown, fromSingle);
    if (qEnvironmentVariableIsSet("VELMOR_DUMP")) {
        shown.save(QString("/tmp/wt16-exp/%1-shown.png").arg(what));
        fromDouble.save(QString("/tmp/wt16-exp/%1-double.png").arg(what));
        fromSingle.save(QString("/tmp/wt16-exp/%1-single.png").arg(what));
    }
    qInfo("%s at %.2f: %.2f from the @2x picture, %.2f from the 1x one", what, ratio(), toDouble, toSingle);
    QVERIFY2(toDouble < 2.0 && toDouble * 2 < toSingle, what);
}

void TestHighDpi::expectStyleSheetPicture(QWidget *widget, const QRect &area, const QString &picture,
                                          const QString &rule)
{
    const QString withDouble = m_home->path("with-double");
    const QString singleOnly = m_home->path("single-only");
    QVERIFY(QDir().mkpath(withDouble) && QDir().mkpath(singleOnly));
    QVERIFY(QFile::copy(picture, withDouble + "/probe.png"));
    QVERIFY(QFile::copy(velmor::ui::doubleSizeName(picture), withDouble + "/probe@2x.png"));
    QVERIFY(QFile::copy(picture, singleOnly + "/probe.png"));

    const QImage shown = grab(area);
    const auto shownWith = [&](const QString &folder) {
        widget->setStyleSheet(rule.arg(folder + "/probe.png"));
        const QImage image = grab(area);
        widget->setStyleSheet(QString());
        return image;
    };
    const QImage fromDouble = shownWith(withDouble);
    const QImage fromSingle = shownWith(singleOnly);
    QVERIFY(grab(area) == shown);
    expectFromDoubleSize(shown, fromDouble, fromSingle, qPrintable(widget->objectName()));
}

void TestHighDpi::screenRatio()
{
    const QByteArray factor = qgetenv("QT_SCREEN_SCALE_FACTORS");
    QVERIFY2(!factor.isEmpty(), "run with QT_SCREEN_SCALE_FACTORS set");
    openWindow();
    QCOMPARE(ratio(), factor.toDouble());
    QCOMPARE(m_window->size(), QSize(600, 426));
}

void TestHighDpi::layout_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("options") << "options";
    QTest::newRow("options with panel") << "panel";
    QTest::newRow("installing") << "installing";
    QTest::newRow("completed") << "completed";
}

void TestHighDpi::layout()
{
    QFETCH(QString, phase);

    // Where each widget stands at 100 % (Part of the window's design), and
    // its size where the stylesheet fixes it; the others are sized by their
    // text, which must fit.
    struct Place
    {
        QPoint pos;
        QSize size; // invalid: sized by its content
    };
    QHash<QString, Place> places{
        {"m_pLbBackImg", {{0, 0}, {600, 326}}},      {"m_pLbSplit", {{0, 323}, {600, 3}}},
        {"m_pBtnClose", {{564, 14}, {26, 26}}},      {"pLbTip", {{60, 353}, {}}},
        {"m_pLbProgress", {{490, 353}, {}}},         {"m_pPbDownload", {{60, 388}, {480, 8}}},
        {"m_pBtnInstall", {{211, 305}, {179, 43}}},  {"m_pCbAgree", {{30, 380}, {}}},
        {"m_pLbProtocol", {{160, 380}, {}}},         {"m_pBtnCustom", {{484, 378}, {90, 24}}},
        {"m_pEdtInstallPath", {{30, 414}, {464, 32}}}, {"m_pBtnSelectPath", {{502, 414}, {70, 32}}},
    };
    QSize windowSize(600, 426);

    std::shared_ptr<BoxSeen> failure;
    openWindow();
    if (phase == "panel") {
        QTest::mouseClick(child<QPushButton>("m_pBtnCustom"), Qt::LeftButton);
        windowSize = QSize(600, 466);
    } else if (phase == "installing") {
        child<QCheckBox>("m_pCbAgree")->setChecked(true);
        failure = answerNextBox(QMessageBox::Cancel);
        QTest::mouseClick(child<QPushButton>("m_pBtnInstall"), Qt::LeftButton);
    } else if (phase == "completed") {
        complete();
        places["m_pLbBackImg"].size = QSize(600, 426);
        places["m_pBtnInstall"].pos = QPoint(210, 273);
    }
    QCOMPARE(m_window->size(), windowSize);

    QList<QWidget *> shown;
    for (QWidget *widget : m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!widget->isVisible() || !places.contains(widget->objectName()))
            continue;
        shown << widget;
        const Place place = places.value(widget->objectName());
        const QString name = widget->objectName();
        const QString found = QStringLiteral("%1 at %2,%3 size %4x%5")
                                  .arg(name)
                                  .arg(widget->x())
                                  .arg(widget->y())
                                  .arg(widget->width())
                                  .arg(widget->height());
        QVERIFY2(widget->pos() == place.pos, qPrintable(found));
        if (place.size.isValid())
            QVERIFY2(widget->size() == place.size, qPrintable(found));
        else
            QVERIFY2(widget->width() >= widget->sizeHint().width()
                         && widget->height() >= widget->sizeHint().height(),
                     qPrintable(name + " is cut"));
        QVERIFY2(QRect(QPoint(), windowSize).contains(widget->geometry()), qPrintable(name));
    }
    QVERIFY(shown.size() >= 3);

    // Only the picture lies under other widgets, and the install button
    // over the accent line, by design.
    const auto mayOverlap = [](const QString &a, const QString &b) {
        const QStringList pair{a, b};
        return pair.contains("m_pLbBackImg")
               || (pair.contains("m_pLbSplit") && pair.contains("m_pBtnInstall"));
    };
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            const QString a = shown[i]->objectName(), b = shown[j]->objectName();
            if (!mayOverlap(a, b))
                QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()), qPrintable(a + " / " + b));
        }
    }

    if (failure) {
        // The update service's time-out ends the installer.
        QTRY_VERIFY_WITH_TIMEOUT(failure->shown, 30000);
        QTRY_VERIFY(!m_window->isVisible());
    }
}

void TestHighDpi::widerTextKeepsAgreementApart()
{
    // A font wider than planned for the agreement box (as another font
    // standing in for the stylesheet's would be): the links follow the box
    // instead of running into its text, and still fit before the toggle.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(sheet + QStringLiteral("#m_pCbAgree { font-size: 14px; }"));
    const auto restore = qScopeGuard([&sheet] { qApp->setStyleSheet(sheet); });
    openWindow();
    auto *agree = child<QCheckBox>("m_pCbAgree");
    auto *links = child<QLabel>("m_pLbProtocol");
    const QString found = QStringLiteral("box at %1 wants %2, links at %3 to %4, toggle at %5")
                              .arg(agree->x())
                              .arg(agree->sizeHint().width())
                              .arg(links->x())
                              .arg(links->geometry().right())
                              .arg(child<QPushButton>("m_pBtnCustom")->x());
    QVERIFY2(agree->sizeHint().width() > 130, qPrintable(found)); // wider than its planned place
    QVERIFY2(links->x() >= agree->x() + agree->sizeHint().width(), qPrintable(found));
    QVERIFY2(links->geometry().right() < child<QPushButton>("m_pBtnCustom")->x(), qPrintable(found));
}

void TestHighDpi::bannerFromDoubleSize()
{
    openWindow();
    const QPixmap picture = child<QLabel>("m_pLbBackImg")->pixmap(Qt::ReturnByValue);
    QCOMPARE(picture.devicePixelRatioF(), ratio());

    // A part of the banner that no other widget covers.
    const QRect free(0, 0, 550, 300);
    const QImage shown = grab(free);
    const QRect device(QPoint(), shown.size());
    expectFromDoubleSize(shown, scaledPicture(":/img/img1", ratio(), true).copy(device),
                         scaledPicture(":/img/img1", ratio(), false).copy(device), "banner");
}

void TestHighDpi::completionPictureFromDoubleSize()
{
    openWindow();
    complete();
    // The label centres the 466 rows high picture: 20 rows are cut at the
    // top. Above the button: rows 0 to 260 of the window.
    const QImage shown = grab(QRect(0, 0, 550, 260));
    const QRect device(QPoint(0, int(std::lround(20 * ratio()))), shown.size());
    expectFromDoubleSize(shown, scaledPicture(":/img/fulfill", ratio(), true).copy(device),
                         scaledPicture(":/img/fulfill", ratio(), false).copy(device), "completion picture");
}

void TestHighDpi::closeButtonFromDoubleSize()
{
    openWindow();
    auto *close = child<QPushButton>("m_pBtnClose");
    expectStyleSheetPicture(close, close->geometry(), ":/img/close",
                            "#m_pBtnClose { background-image: url(%1); }");
}

void TestHighDpi::checkMarkFromDoubleSize()
{
    openWindow();
    auto *agree = child<QCheckBox>("m_pCbAgree");
    agree->setChecked(true);
    QStyleOptionButton option;
    option.initFrom(agree);
    const QRect box = agree->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, agree);
    expectStyleSheetPicture(agree, box.translated(agree->pos()), ":/img/check",
                            "#m_pCbAgree::indicator:checked { background-image: url(%1); }");
}

void TestHighDpi::arrowIconHasDoubleSize()
{
    openWindow();
    auto *custom = child<QPushButton>("m_pBtnCustom");
    QVERIFY(custom->icon().availableSizes().contains(QSize(40, 40)));
    // The icon drawn at this ratio is made from the 40 x 40 picture.
    const QPixmap drawn = custom->icon().pixmap(m_window->windowHandle(), QSize(20, 20));
    QCOMPARE(drawn.devicePixelRatioF(), ratio());
    const QImage fromDouble = scaledPicture(":/img/down", ratio(), true);
    expectFromDoubleSize(drawn.toImage(), fromDouble, scaledPicture(":/img/down", ratio(), false), "arrow");
}

// Moved to a monitor of another scale and back: the window takes each
// screen's ratio, and the banner is drawn again for it, from the "@2x" file.
void TestHighDpi::followsScaleChange()
{
    openWindow();
    const qreal first = ratio();
    const qreal other = first < 1.75 ? 2.0 : 1.25;
    auto *second = new ScaledScreen(other, m_window->windowHandle()->screen()->handle()->geometry().right() + 1);
    QWindowSystemInterface::handleScreenAdded(second);
    // As the platform does for a change of DPI: the window's screen
    // changes, and its size in device pixels follows the new scale.
    const QSize logical = m_window->size();
    const auto moveTo = [this, logical](QScreen *screen) {
        QWindowSystemInterface::handleWindowScreenChanged(m_window->windowHandle(), screen);
        const QSize device = (QSizeF(logical) * screen->devicePixelRatio()).toSize();
        QWindowSystemInterface::handleGeometryChange(
            m_window->windowHandle(), QRect(screen->handle()->geometry().topLeft() + QPoint(10, 10), device));
        QWindowSystemInterface::flushWindowSystemEvents();
    };
    const auto expectBannerAt = [this](qreal expected) {
        QTRY_COMPARE(ratio(), expected);
        QTRY_COMPARE(child<QLabel>("m_pLbBackImg")->pixmap(Qt::ReturnByValue).devicePixelRatioF(), expected);
        const QImage shown = grab(QRect(0, 0, 550, 300));
        const QRect device(QPoint(), shown.size());
        expectFromDoubleSize(shown, scaledPicture(":/img/img1", expected, true).copy(device),
                             scaledPicture(":/img/img1", expected, false).copy(device), "banner");
    };
    QScreen *home = m_window->windowHandle()->screen();

    moveTo(second->screen());
    expectBannerAt(other);
    QCOMPARE(m_window->size(), QSize(600, 426));

    moveTo(home);
    if (!QTest::currentTestFailed())
        expectBannerAt(first);
    QWindowSystemInterface::handleScreenRemoved(second);
}

QTEST_MAIN(TestHighDpi)
#include "tst_highdpi.moc"
