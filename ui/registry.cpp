/*
 * Keeps named values under a registry-style key path. On Windows the calls go straight to
 * QSettings; elsewhere each key is a text file that the constructor reads into a map. Reads and
 * edits then touch only that map, and sync() writes it back when something changed, at the latest
 * from the destructor. The quoting helpers must stay each other's inverse, or stored values would
 * change on the next load.
 */
#include "registry.h"

#ifndef Q_OS_WIN
#include "debuglog.h"
#include "desktopplacement.h"
#include "ownedpath.h"

#include <QBuffer>
#include <QDir>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>

#include <unistd.h>
#endif

namespace velmor {
namespace ui {

#ifdef Q_OS_WIN

RegistryKey::RegistryKey(const QString &keyPath)
    : m_settings(keyPath, QSettings::NativeFormat)
{
}

RegistryKey::~RegistryKey() = default;

QVariant RegistryKey::value(const QString &name) const
{
    return m_settings.value(name);
}

void RegistryKey::setValue(const QString &name, const QVariant &value)
{
    m_settings.setValue(name, value);
}

void RegistryKey::remove(const QString &name)
{
    m_settings.remove(name);
}

bool RegistryKey::sync()
{
    // QSettings may hold writes back, so the status is read only after they are pushed out.
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

#else

namespace {

QString environmentOr(const char *name, const QString &fallback)
{
    // A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Escaping line breaks keeps each entry on one line, which readKeyFile depends on since it parses
// line by line. The text C:\a is stored as "C:\\a".
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// Reads a quoted string starting at `at`; moves `at` past its closing quote.
bool unquote(const QString &line, int &at, QString *out)
{
    // Without an opening quote, `at` stays where it was, so readKeyFile can try the dword form at
    // the same position.
    if (at >= line.size() || line.at(at) != QLatin1Char('"'))
        return false;
    out->clear();
    for (++at; at < line.size(); ++at) {
        QChar c = line.at(at);
        if (c == QLatin1Char('"')) {
            ++at;
            return true;
        }
        // After a backslash, n and r become line breaks and any other character stands for itself,
        // which covers the escaped quote and backslash.
        if (c == QLatin1Char('\\') && at + 1 < line.size()) {
            c = line.at(++at);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('r'))
                c = QLatin1Char('\r');
        }
        out->append(c);
    }
    return false;
}

constexpr qint64 kKeyFileLimit = 1024 * 1024; // a key holds a few short values

// Lines that don't parse are skipped one by one, so a damaged entry doesn't cost the others. If a
// name occurs twice, the later line wins.
bool readKeyFile(QIODevice &device, QMap<QString, QVariant> &map)
{
    QTextStream in(&device);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        int at = 0;
        QString name;
        if (!unquote(line, at, &name) || at >= line.size() || line.at(at) != QLatin1Char('='))
            continue; // not a value line: skipped, as a registry import would
        ++at;
        QString text;
        if (unquote(line, at, &text)) {
            map.insert(name, text);
        } else if (line.midRef(at).startsWith(QLatin1String("dword:"))) {
            bool ok = false;
            // The digits start after the six characters of "dword:". Going through uint lets
            // ffffffff come back as -1.
            const uint number = line.mid(at + 6).toUInt(&ok, 16);
            if (ok)
                map.insert(name, int(number));
        }
    }
    return true;
}

bool writeKeyFile(QIODevice &device, const QMap<QString, QVariant> &map)
{
    QTextStream out(&device);
    out.setCodec("UTF-8");
    out << "; Registry key of the Velmor installer: \"name\"=\"text\" or \"name\"=dword:<hex>\n";
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        out << quoted(it.key()) << '=';
        bool isNumber = false;
        // Only these types take the dword form: 26 becomes dword:0000001a, and true comes back as
        // the int 1. Other types, double and 64-bit integers among them, are stored as text and
        // come back as strings.
        switch (value.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Bool:
            isNumber = true;
            break;
        default:
            break;
        }
        if (isNumber)
            out << "dword:" << QStringLiteral("%1").arg(value.toUInt(), 8, 16, QLatin1Char('0'));
        else
            out << quoted(value.toString());
        out << '\n';
    }
    // Text still in the stream's buffer must reach the device before the status is judged.
    out.flush();
    return out.status() == QTextStream::Ok;
}

} // namespace

QString registryKeyFile(const QString &keyPath)
{
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const QString root = parts.isEmpty() ? QString() : parts.takeFirst();

    QString base;
    if (root == QLatin1String("HKEY_LOCAL_MACHINE")) {
        const QString dirs = environmentOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
        // Only the first folder of the list is used; the default also covers a list made of
        // nothing but colons.
        base = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0, QStringLiteral("/etc/xdg"));
    } else {
        base = environmentOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    }
    return base + QStringLiteral("/velmor-registry/") + root + QLatin1Char('/')
           + parts.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

// A machine-wide key belongs to the effective user of the process, any other key to homeOwner().
// If reading fails, the reason is logged and the key starts out empty.
RegistryKey::RegistryKey(const QString &keyPath)
    : m_file(registryKeyFile(keyPath))
    , m_owner(keyPath.startsWith(QLatin1String("HKEY_LOCAL_MACHINE")) ? geteuid() : homeOwner())
{
    QByteArray content;
    bool missing = false;
    QString why;
    if (!readOwnedFile(m_file, m_owner, kKeyFileLimit, &content, &missing, &why)) {
        VELMOR_LOG << "registry key not read:" << why;
        return;
    }
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    // Filling the map directly, not through setValue(), keeps a mere load from counting as a
    // change.
    readKeyFile(buffer, m_values);
}

RegistryKey::~RegistryKey()
{
    // The result is lost here, so a caller that must know whether the values were stored calls
    // sync() itself first.
    sync();
}

QVariant RegistryKey::value(const QString &name) const
{
    return m_values.value(name);
}

void RegistryKey::setValue(const QString &name, const QVariant &value)
{
    m_values.insert(name, value);
    m_changed = true;
}

void RegistryKey::remove(const QString &name)
{
    // The removal stands left of the || on purpose: the other way round, an earlier change would
    // short-circuit it and the value would stay.
    m_changed = m_values.remove(name) > 0 || m_changed;
}

bool RegistryKey::sync()
{
    // An unchanged key is never written, so just reading a key creates no file.
    if (!m_changed)
        return true;
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    writeKeyFile(buffer, m_values);
    QString why;
    // m_changed is cleared only after a successful write, so after a failure the next sync(), or
    // the destructor, tries again.
    if (!writeOwnedFile(m_file, m_owner, content, &why)) {
        VELMOR_LOG << "registry key not written:" << why;
        return false;
    }
    m_changed = false;
    return true;
}

#endif

std::unique_ptr<RegistryKey> openRegistryKey(const QString &keyPath)
{
    return std::make_unique<RegistryKey>(keyPath);
}

} // namespace ui
} // namespace velmor
