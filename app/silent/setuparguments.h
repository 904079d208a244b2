// The installer's own command line, for installing on many machines at
// once without a window:
//   VelmorSetup.exe /S [/LOG=<file>] [/D=<install folder>]
//   VelmorSetup --silent [--log=<file>] [--dir=<install folder>]
// /D= comes last and takes the rest of the command line, spaces and all,
// without quotes (as installers on Windows take it). /LOG= also works with
// the window. Arguments with a single dash are the toolkit's (-platform,
// -style ...) and left to it; anything else is an error, and nothing is
// done.
#pragma once

#include <QString>
#include <QStringList>

namespace velmor {
namespace silent {

struct SetupArguments
{
    bool silent = false;
    QString installDirectory; // ends with a separator; empty: stored or default
    QString logFile;          // empty: the default place
    QString error;            // not empty: the arguments are bad
};

// arguments: without the program's name. rawCommandLine: the whole command
// line as typed, where the system has one (Windows); /D= is then taken
// from it exactly, else from the arguments that follow it, joined by one
// blank.
SetupArguments parseSetupArguments(const QStringList &arguments, const QString &rawCommandLine);

// The usage lines printed after an error.
QString usageText();

} // namespace silent
} // namespace velmor
