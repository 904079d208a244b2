/*
 * Sets process-wide toolkit options through static calls, which need no application object and so
 * can run before one is built.
 */
#include "highdpi.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace velmor {
namespace startup {

void enableHighDpiScaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace startup
} // namespace velmor
