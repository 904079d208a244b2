/*
 * Builds the text of a menu entry and finds the desktop folder in the text of user-dirs.dirs,
 * working on strings alone without touching a file. Outgoing paths are escaped in layers:
 * execArgument quotes for the command line and passes the result to stringValue, while the other
 * paths need stringValue alone. Both directions refuse control characters.
 */
#include "desktopentry.h"

#include <QDir>
#include <QList>

namespace velmor {
namespace ui {

namespace {

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // A line feed in a path would end its line in the entry, and the rest would be read as a
        // further key.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A value of type string: backslash escaped, a leading blank kept.
QString stringValue(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// One argument of Exec: quoted, the characters that desktop entries reserve
// inside quotes escaped, "%" doubled (field codes); then as a string value.
QString execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // The backslash added here is doubled by stringValue: "$" leaves this loop as "\$" and
        // stands in the file as "\\$".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return stringValue(quoted);
}

} // namespace

std::optional<QByteArray> menuEntryText(const QString &clientPath, const QString &workingFolder,
                                        const QString &iconPath)
{
    if (hasControlCharacter(clientPath) || hasControlCharacter(workingFolder) || hasControlCharacter(iconPath))
        return std::nullopt;
    // The paths go into one arg() call, which fills all places in a single pass; chained calls
    // would also replace a "%2" that is part of a path.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=Velmor云电脑\n"
                                        "Comment=Velmor云电脑客户端\n"
                                        "Exec=%1\n"
                                        "TryExec=%2\n"
                                        "Path=%3\n"
                                        "Icon=%4\n"
                                        "Terminal=false\n"
                                        "Categories=Game;Network;\n")
                             .arg(execArgument(clientPath), stringValue(clientPath),
                                  stringValue(workingFolder), stringValue(iconPath));
    return text.toUtf8();
}

std::optional<QString> desktopFolderFromUserDirs(const QByteArray &userDirs, const QString &home)
{
    static const QByteArray kKey = "XDG_DESKTOP_DIR=";
    std::optional<QString> found;
    for (const QByteArray &raw : userDirs.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith(kKey))
            continue;
        // Set before the value is examined, so that an unusable later line overrides a usable
        // earlier one instead of falling back to it.
        found = QString();
        const QByteArray value = line.mid(kKey.size());
        // The size test keeps out a lone quote, which both starts and ends with one.
        if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
            continue;
        // Undo the escapes; a "$" other than the leading $HOME would need a
        // shell, so the line is not used.
        QString path;
        bool usable = true;
        const QString inner = QString::fromUtf8(value.mid(1, value.size() - 2));
        int at = 0;
        // "$HOMEX/a" fails both tests and is unusable. For "$HOME/a" copying goes on at index 5,
        // so the slash comes from the text.
        if (inner.startsWith(QLatin1String("$HOME"))
            && (inner.size() == 5 || inner.at(5) == QLatin1Char('/'))) {
            path = home;
            at = 5;
        } else if (!inner.startsWith(QLatin1Char('/'))) {
            usable = false;
        }
        for (; usable && at < inner.size(); ++at) {
            QChar c = inner.at(at);
            if (c == QLatin1Char('\\') && at + 1 < inner.size()) {
                // The escaped character skips the test below, so "\$" yields a plain "$".
                c = inner.at(++at);
            } else if (c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('"')) {
                usable = false;
                break;
            }
            path += c;
        }
        if (!usable || hasControlCharacter(path) || home.isEmpty())
            continue;
        // Cleaning both sides makes "$HOME/" and "$HOME" compare equal to the home folder.
        const QString clean = QDir::cleanPath(path);
        if (clean == QDir::cleanPath(home))
            continue; // the home folder itself: no desktop
        found = clean;
    }
    return found;
}

} // namespace ui
} // namespace velmor
