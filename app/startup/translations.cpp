#include "translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace velmor {
namespace startup {

bool installToolkitTranslation(QApplication &app)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return app.installTranslator(translator);
}

} // namespace startup
} // namespace velmor
