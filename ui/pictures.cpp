/*
 * Loads bundle pictures at a given pixel ratio, cuts them to what a label shows, and reports ratio
 * changes of a window. The ratio travels inside the pixmap: loadPicture sets it and visiblePart
 * reads it back to turn logical sizes into device pixels. A watcher object, owned by the window,
 * calls the reload function.
 */
#include "pictures.h"

#include <QEvent>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace velmor {
namespace ui {

namespace {

constexpr qreal kDoubleRatio = 2.0;

// Connects to the native window's screen once it exists (at the first
// show); the window itself offers no signal for it.
class PixelRatioWatcher : public QObject
{
public:
    // Being a child of the window, the watcher dies with it, so m_window cannot dangle. The ratio
    // taken here is the one from before the first show.
    PixelRatioWatcher(QWidget *window, std::function<void()> reload)
        : QObject(window)
        , m_window(window)
        , m_reload(std::move(reload))
        , m_ratio(window->devicePixelRatioF())
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show events repeat; m_connected keeps it to one connection. The direct check() catches a
        // ratio that already differs by then.
        if (watched == m_window && event->type() == QEvent::Show && !m_connected
            && m_window->windowHandle()) {
            m_connected = true;
            connect(m_window->windowHandle(), &QWindow::screenChanged, this, [this] { check(); });
            check();
        }
        return false;
    }

private:
    void check()
    {
        const qreal ratio = m_window->devicePixelRatioF();
        if (qFuzzyCompare(ratio, m_ratio))
            return;
        m_ratio = ratio;
        m_reload();
    }

    QWidget *m_window;
    std::function<void()> m_reload;
    qreal m_ratio;
    bool m_connected = false;
};

} // namespace

QString doubleSizeName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    int dot = path.lastIndexOf(QLatin1Char('.'));
    // ":/img/img1" has no dot, so the suffix goes at the end; a dot in a folder name is ignored
    // too.
    if (dot <= slash)
        dot = path.size();
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

QPixmap loadPicture(const QString &path, qreal ratio)
{
    if (ratio <= 1.0)
        return QPixmap(path);
    QImage image(doubleSizeName(path));
    if (image.isNull())
        return QPixmap(path);
    image.setDevicePixelRatio(kDoubleRatio);
    if (qFuzzyCompare(ratio, kDoubleRatio))
        return QPixmap::fromImage(image);

    const QSizeF logical = QSizeF(image.size()) / kDoubleRatio;
    // A 1200 x 852 image is 600 x 426 logical; at ratio 1.5 the target is 900 x 639.
    const QSize target(int(std::lround(logical.width() * ratio)),
                       int(std::lround(logical.height() * ratio)));
    QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(scaled);
}

QPixmap visiblePart(const QPixmap &picture, const QSize &size)
{
    const qreal ratio = picture.devicePixelRatioF();
    const QSize device(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
    if (picture.width() <= device.width() && picture.height() <= device.height())
        return picture;
    // With 639 rows and room for 600, the copy starts at row 19.
    const int top = qMax(0, (picture.height() - device.height()) / 2);
    QPixmap part = picture.copy(0, top, qMin(picture.width(), device.width()),
                                qMin(picture.height(), device.height()));
    part.setDevicePixelRatio(ratio);
    return part;
}

void onPixelRatioChange(QWidget *window, std::function<void()> reload)
{
    new PixelRatioWatcher(window, std::move(reload));
}

} // namespace ui
} // namespace velmor
