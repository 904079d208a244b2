#include "translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace velmor {
namespace startup {

bool installToolkitTranslation(QApplication &app)
{
    auto *translator = new QTranslator(&app);
#ifdef Q_OS_WIN
    // The static Windows build carries the catalogue in its resources. The
    // toolkit's own translations folder is a path of the build machine,
    // which on Windows names a folder any user could create.
    const bool loaded =
        translator->load(QStringLiteral("qtbase_zh_CN"), QStringLiteral(":/translations"));
#else
    const bool loaded = translator->load(QStringLiteral("qt_zh_CN"),
                                         QLibraryInfo::location(QLibraryInfo::TranslationsPath));
#endif
    if (!loaded) {
        delete translator;
        return false;
    }
    return app.installTranslator(translator);
}

} // namespace startup
} // namespace velmor
