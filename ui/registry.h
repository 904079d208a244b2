// Registry keys. On Windows a key is QSettings in native format, that is
// the registry itself. Elsewhere each key is a file of its own:
// HKEY_CURRENT_USER\A\B is
//   ${XDG_CONFIG_HOME:-~/.config}/velmor-registry/HKEY_CURRENT_USER/A/B.ini
// and HKEY_LOCAL_MACHINE\A\B is
//   <first folder of ${XDG_CONFIG_DIRS:-/etc/xdg}>/velmor-registry/HKEY_LOCAL_MACHINE/A/B.ini
// holding one line per value, strings and 32-bit integers kept apart as in
// a registry export:
//   "path"="C:\\Program Files\\Velmor\\"
//   "NoModify"=dword:00000001
// The installer may run as root in a user's environment, so such a file is
// read and written without following any link (ownedpath.h): the folders
// on the way must be root's or the key's owner's (the home folder's owner
// for HKEY_CURRENT_USER, root for HKEY_LOCAL_MACHINE), and the file is
// replaced by renaming a new one over it, never written in place.
#pragma once

#include <QString>
#include <QVariant>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QMap>
#include <sys/types.h>
#endif

#include <memory>

namespace velmor {
namespace ui {

class RegistryKey
{
public:
    explicit RegistryKey(const QString &keyPath);
    // Writes what was changed.
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // Strings read back as QString, 32-bit integers as int.
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void remove(const QString &name);
    // Writes what was changed now; false when it could not be written
    // (the reason is in the log).
    bool sync();

private:
#ifdef Q_OS_WIN
    QSettings m_settings;
#else
    QString m_file;
    uid_t m_owner;
    QMap<QString, QVariant> m_values;
    bool m_changed = false;
#endif
};

// Opens the key (created on the first write when missing).
std::unique_ptr<RegistryKey> openRegistryKey(const QString &keyPath);

#ifndef Q_OS_WIN
// The file that stands for the key.
QString registryKeyFile(const QString &keyPath);
#endif

} // namespace ui
} // namespace velmor
