/*
 * Turns the command line into a SetupArguments, or into an error text that tells the caller to
 * stop. parseSetupArguments goes through the split arguments in order and ends at the first error
 * or at the folder option, which takes everything after it. For that folder it prefers the raw
 * command line, read by rawTail, because splitting loses the exact blanks. Nothing is created or
 * checked on disk here.
 */
#include "setuparguments.h"

#include <QDir>

namespace velmor {
namespace silent {

namespace {

// "/log=" matches as well as "/LOG=", but the Linux form must be exact.
bool startsWithOption(const QString &argument, const char *windowsForm, const char *linuxForm)
{
    return argument.startsWith(QLatin1String(windowsForm), Qt::CaseInsensitive)
           || argument.startsWith(QLatin1String(linuxForm));
}

// The text after the first "/D=" (or "--dir=") that begins an argument of
// the raw command line, up to its end; quotes around it are dropped.
QString rawTail(const QString &commandLine)
{
    // Follows the quotes so that a marker counts only where an unquoted argument begins; "/D="
    // inside a quoted program path is passed over. For VelmorSetup.exe /S /D=C:\My Apps the result
    // is C:\My Apps.
    bool quoted = false;
    bool atStart = true;
    for (int i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            atStart = false;
            continue;
        }
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            atStart = true;
            continue;
        }
        if (atStart && !quoted) {
            const QStringRef rest = commandLine.midRef(i);
            for (const char *marker : {"/D=", "--dir="}) {
                if (rest.startsWith(QLatin1String(marker), Qt::CaseInsensitive)) {
                    QString value = rest.mid(int(qstrlen(marker))).toString().trimmed();
                    // Quotes are dropped as a pair; a single one at either end stays in the value.
                    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                        value = value.mid(1, value.size() - 2);
                    return value;
                }
            }
        }
        atStart = false;
    }
    // Empty sends the caller to the split arguments, for instance when the whole option was typed
    // inside quotes.
    return QString();
}

// "C:\Apps" passes, while "C:Apps" fails at its third character.
bool isAbsoluteFolder(const QString &path)
{
#ifdef Q_OS_WIN
    // "C:\..." or "\\server\share\..."; never a path relative to a drive.
    return (path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
            && (path.at(2) == QLatin1Char('\\') || path.at(2) == QLatin1Char('/')))
           || path.startsWith(QLatin1String("\\\\"));
#else
    return path.startsWith(QLatin1Char('/'));
#endif
}

} // namespace

SetupArguments parseSetupArguments(const QStringList &arguments, const QString &rawCommandLine)
{
    SetupArguments parsed;
    bool hasDirectory = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("/S") || argument == QLatin1String("--silent")) {
            parsed.silent = true;
        } else if (startsWithOption(argument, "/LOG=", "--log=")) {
            // Cuts at the first "=", so later ones stay in the file name: "/LOG=C:\a=b.log" gives
            // "C:\a=b.log".
            parsed.logFile = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
            // A trailing separator would name a folder, not a file.
            if (!isAbsoluteFolder(parsed.logFile) || parsed.logFile.endsWith(QLatin1Char('/'))
                || parsed.logFile.endsWith(QLatin1Char('\\'))) {
                parsed.error = QStringLiteral("%1: the log must be an absolute file path").arg(argument);
                return parsed;
            }
        } else if (startsWithOption(argument, "/D=", "--dir=")) {
            // The rest of the command line is the folder.
            hasDirectory = true;
            QString folder = rawCommandLine.isEmpty() ? QString() : rawTail(rawCommandLine);
            if (folder.isEmpty()) {
                // The option's own text is put back in front of the later arguments:
                // "--dir=/opt/my" and "app" give "/opt/my app".
                QStringList rest = arguments.mid(i);
                rest.first() = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
                folder = rest.join(QLatin1Char(' '));
            }
            if (!isAbsoluteFolder(folder)) {
                parsed.error = QStringLiteral("%1: the install folder must be an absolute path")
                                   .arg(argument.left(argument.indexOf(QLatin1Char('=')) + 1) + folder);
                return parsed;
            }
            // Keeps the promise of the installDirectory field that a folder ends with a separator.
            if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
                folder += QDir::separator();
            parsed.installDirectory = folder;
            // What follows is already part of the folder. "/D=C:\App /S" therefore names the
            // folder "C:\App /S\" and does not turn silent on, which the check after the loop
            // reports.
            break;
        } else if (argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String("--"))) {
            // The toolkit's own option, with its value when it takes one.
            continue;
        } else if (i > 0 && arguments.at(i - 1).startsWith(QLatin1Char('-'))
                   && !arguments.at(i - 1).startsWith(QLatin1String("--"))) {
            continue;
        } else {
            parsed.error = QStringLiteral("unknown argument: %1").arg(argument);
            return parsed;
        }
    }
    if (hasDirectory && !parsed.silent)
        parsed.error = QStringLiteral("/D= (--dir=) chooses the folder of an unattended installation: give /S too");
    return parsed;
}

// Repeats the numbers of ExitCode in outcome.h by hand, so a change there needs one here.
QString usageText()
{
    return QStringLiteral(
        "usage: VelmorSetup.exe [/S] [/LOG=<file>] [/D=<install folder>]   (Linux: --silent --log= --dir=)\n"
        "  /S    install without a window; /S means that you accept the licence and service agreement\n"
        "        and the privacy guide\n"
        "  /LOG= append the installation log to this file\n"
        "  /D=   install into this folder (last, may hold spaces, no quotes)\n"
        "exit codes: 0 installed, 1 other failure, 2 bad arguments, 3 already running, 4 network,\n"
        "            5 package damaged or not genuine, 6 disk full, 7 access denied");
}

} // namespace silent
} // namespace velmor
