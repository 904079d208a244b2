#include "systemregistration.h"

#include "installpaths.h"
#include "registry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace velmor {
namespace ui {

RegistrationPaths createDesktopShortcut(const QString &installDirectory)
{
    RegistrationPaths paths;
    paths.installDirectory = installDirectory;
    paths.shortcut = shortcutPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    paths.client = clientPath(installDirectory);
    paths.uninstaller = uninstallerPath(installDirectory);

#ifndef Q_OS_WIN
    // A symbolic link is not replaced by QFile::link (a Windows shell link
    // is): drop the one of an earlier installation so that the shortcut
    // always leads to the latest client.
    if (QFileInfo(paths.shortcut).isSymLink())
        QFile::remove(paths.shortcut);
#endif
    QFile::link(paths.client, paths.shortcut);
    return paths;
}

void writeRegistryValues(const RegistrationPaths &paths)
{
    const auto user = openRegistryKey(QString::fromLatin1(kUserKey));
    user->setValue(QStringLiteral("path"), QVariant(paths.installDirectory));
    user->setValue(QStringLiteral("pchannl"), QVariant(QStringLiteral("pc_vuda_kwrst_01")));

    auto machine = openRegistryKey(QString::fromLatin1(kUninstallKey));
    machine->setValue(QStringLiteral("DisplayIcon"), QVariant(paths.client));
    machine->setValue(QStringLiteral("DisplayName"), QVariant(QStringLiteral("Velmor云电脑")));
    machine->setValue(QStringLiteral("DisplayVersion"), QVariant(QStringLiteral("v2.0")));
    machine->setValue(QStringLiteral("NoModify"), QVariant(int(1)));
    machine->setValue(QStringLiteral("NoRepair"), QVariant(int(1)));
    machine->setValue(QStringLiteral("Publisher"), QVariant(QStringLiteral("VelmorYun")));
    machine->setValue(QStringLiteral("UninstallString"),
                      QVariant(QStringLiteral("\"%1\"").arg(paths.uninstaller)));

    // The machine-wide key is released (and flushed) first.
    machine.reset();
}

} // namespace ui
} // namespace velmor
