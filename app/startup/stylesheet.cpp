#include "stylesheet.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>
#include <QTextStream>

namespace velmor {
namespace startup {

void applyBaseStyle()
{
#ifndef Q_OS_WIN
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
#endif
}

bool applyStyleSheet(QApplication &app, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    // The stream detects the byte-order mark and decodes the rest as UTF-8.
    QTextStream stream(&file);
    const QString styleSheet = stream.readAll();
    file.close();
    app.setStyleSheet(styleSheet);
    return true;
}

} // namespace startup
} // namespace velmor
