#include "systemregistration.h"

#include "installpaths.h"
#include "registry.h"
#include "velmor_version.h"

#include <QFile>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include "debuglog.h"
#include "desktopentry.h"
#include "desktopplacement.h"

#include <QDir>

#include <unistd.h>
#endif

namespace velmor {
namespace ui {

#ifndef Q_OS_WIN
namespace {

// The desktop shortcut: a launcher, the menu entry's text (name, icon, the
// client as command) in the XDG desktop folder, executable, as desktops
// want a launcher there to be before they start it; made anew on every
// installation.
QString placeDesktopShortcut(const QByteArray &entry)
{
    QString why;
    const QString desktop = xdgDesktopFolder(&why);
    if (desktop.isEmpty()) {
        VELMOR_LOG << "no desktop shortcut:" << why;
        return QString();
    }
    const QString shortcut = shortcutPath(desktop);
    if (!placeFile(desktop, QString::fromUtf8(kShortcutFile), entry, homeOwner(), &why, 0755)) {
        VELMOR_LOG << "no desktop shortcut:" << why;
        return QString();
    }
    return shortcut;
}

// The menu entry of the client and its icon, replaced on every
// installation: a Linux desktop lists installed programs in its menu.
// Returns the entry's text, which the desktop shortcut shares.
std::optional<QByteArray> placeMenuEntry(const RegistrationPaths &paths)
{
    const QString data = menuDataFolder();
    const QString applications = data + QStringLiteral("/applications");
    const QString icons = data + QStringLiteral("/icons/hicolor/128x128/apps");
    const uid_t owner = geteuid();
    QString why;
    QDir().mkpath(applications);
    QDir().mkpath(icons);

    QFile icon(QStringLiteral(":/img/icon@2x"));
    if (!icon.open(QIODevice::ReadOnly)
        || !placeFile(icons, QString::fromLatin1(kMenuIconFile), icon.readAll(), owner, &why))
        VELMOR_LOG << "no menu icon:" << why;

    const std::optional<QByteArray> entry =
        menuEntryText(paths.client, clientWorkingFolder(paths.installDirectory),
                      icons + QLatin1Char('/') + QString::fromLatin1(kMenuIconFile));
    if (!entry) {
        VELMOR_LOG << "no menu entry: a control character in" << paths.client;
        return std::nullopt;
    }
    if (!placeFile(applications, QString::fromLatin1(kMenuEntryFile), *entry, owner, &why))
        VELMOR_LOG << "no menu entry:" << why;
    return entry;
}

} // namespace
#endif

RegistrationPaths createDesktopShortcut(const QString &installDirectory)
{
    RegistrationPaths paths;
    paths.installDirectory = installDirectory;
    paths.client = clientPath(installDirectory);
    paths.uninstaller = uninstallerPath(installDirectory);

#ifdef Q_OS_WIN
    paths.shortcut = shortcutPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    QFile::link(paths.client, paths.shortcut);
#else
    // The icon first: the shortcut shows it.
    if (const std::optional<QByteArray> entry = placeMenuEntry(paths))
        paths.shortcut = placeDesktopShortcut(*entry);
#endif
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
    machine->setValue(QStringLiteral("DisplayVersion"), QVariant(QStringLiteral(VELMOR_DISPLAY_VERSION)));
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
