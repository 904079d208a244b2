// Registry keys as settings objects. On Windows a key is QSettings in
// native format, that is the registry itself. Elsewhere each key is a file
// of its own: HKEY_CURRENT_USER\A\B is
//   ${XDG_CONFIG_HOME:-~/.config}/velmor-registry/HKEY_CURRENT_USER/A/B.ini
// and HKEY_LOCAL_MACHINE\A\B is
//   <first folder of ${XDG_CONFIG_DIRS:-/etc/xdg}>/velmor-registry/HKEY_LOCAL_MACHINE/A/B.ini
// holding one line per value, strings and 32-bit integers kept apart as in
// a registry export:
//   "path"="C:\\Program Files\\Velmor\\"
//   "NoModify"=dword:00000001
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace velmor {
namespace ui {

// Opens the key (created on the first write when missing). Value names are
// the settings' keys; strings read back as QString, 32-bit integers as int.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath);

#ifndef Q_OS_WIN
// The file that stands for the key.
QString registryKeyFile(const QString &keyPath);
#endif

} // namespace ui
} // namespace velmor
