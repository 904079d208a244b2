// What the user reads when an installation fails: one table from the
// failure's cause (the worker's "cause", failurecause.h) to a first line,
// what happened and what to do, and a second line with the particulars,
// both in plain Chinese. Error codes and the libraries' words never reach
// these lines; the worker's "error" text goes to the log. No widgets here:
// the window's failure box and a run without a window read the same table.
#pragma once

#include <QJsonObject>
#include <QString>

namespace velmor {
namespace ui {

struct FailureAdvice
{
    QString firstLine;
    QString secondLine;
    // Another install folder may help (a full disk, a folder that cannot
    // be written): the failure box offers "更改安装位置".
    bool offerChangeFolder = false;
    // The user stopped the installation: nothing to explain.
    bool cancelled = false;
};

// messageId: the failing step (1001 update information, 1002 download,
// 1003 extraction); message: the step's own sentence, the first line where
// no cause says better.
FailureAdvice adviseFailure(int messageId, const QString &message, const QJsonObject &cause);

} // namespace ui
} // namespace velmor
