#include "registry.h"

#ifndef Q_OS_WIN
#include <QDir>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>
#endif

namespace velmor {
namespace ui {

#ifdef Q_OS_WIN

std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath)
{
    return std::make_unique<QSettings>(keyPath, QSettings::NativeFormat);
}

#else

namespace {

QString environmentOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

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
    if (at >= line.size() || line.at(at) != QLatin1Char('"'))
        return false;
    out->clear();
    for (++at; at < line.size(); ++at) {
        QChar c = line.at(at);
        if (c == QLatin1Char('"')) {
            ++at;
            return true;
        }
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

bool readKeyFile(QIODevice &device, QSettings::SettingsMap &map)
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
            const uint number = line.mid(at + 6).toUInt(&ok, 16);
            if (ok)
                map.insert(name, int(number));
        }
    }
    return true;
}

bool writeKeyFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    QTextStream out(&device);
    out.setCodec("UTF-8");
    out << "; Registry key of the Velmor installer: \"name\"=\"text\" or \"name\"=dword:<hex>\n";
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        out << quoted(it.key()) << '=';
        bool isNumber = false;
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
    out.flush();
    return out.status() == QTextStream::Ok;
}

QSettings::Format keyFileFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readKeyFile, writeKeyFile, Qt::CaseSensitive);
    return format;
}

} // namespace

QString registryKeyFile(const QString &keyPath)
{
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const QString root = parts.isEmpty() ? QString() : parts.takeFirst();

    QString base;
    if (root == QLatin1String("HKEY_LOCAL_MACHINE")) {
        const QString dirs = environmentOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
        base = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0, QStringLiteral("/etc/xdg"));
    } else {
        base = environmentOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    }
    return base + QStringLiteral("/velmor-registry/") + root + QLatin1Char('/')
           + parts.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath)
{
    return std::make_unique<QSettings>(registryKeyFile(keyPath), keyFileFormat());
}

#endif

} // namespace ui
} // namespace velmor
