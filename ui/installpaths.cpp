#include "installpaths.h"

#include <QDir>

namespace velmor {
namespace ui {

QString defaultInstallDirectory(const QString &programFiles)
{
    const QChar separator = QDir::separator();
    return programFiles + separator + QString::fromLatin1(kProductFolder) + separator;
}

QString chosenInstallDirectory(const QString &folder)
{
    return folder + QStringLiteral("/%1/").arg(QString::fromLatin1(kProductFolder));
}

QString clientPath(const QString &installDirectory)
{
    return installDirectory + QString::fromLatin1(kClientFile);
}

QString clientWorkingFolder(const QString &installDirectory)
{
#ifdef Q_OS_WIN
    return QString(installDirectory).replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return installDirectory;
#endif
}

QString uninstallerPath(const QString &installDirectory)
{
    QString folder = installDirectory;
#ifdef Q_OS_WIN
    // The uninstall command is a Windows command line: backslashes only,
    // and the doubled slash of a browsed drive root ("D://") becomes one.
    folder.replace(QStringLiteral("//"), QStringLiteral("\\"));
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    // Elsewhere "/" is the separator a command needs; only the doubled
    // slash of a browsed root folder is made single.
    folder.replace(QStringLiteral("//"), QStringLiteral("/"));
#endif
    return folder + QString::fromLatin1(kUninstallerFile);
}

QString shortcutPath(const QString &desktopFolder)
{
    return desktopFolder + QLatin1Char('/') + QString::fromUtf8(kShortcutFile);
}

} // namespace ui
} // namespace velmor
