// The second line of the error box: why the installation failed, in a
// Chinese sentence, for the failures a user actually meets (the "cause" of
// the worker's failure message). A failure of no known cause shows the
// worker's own detail text, the toolkit's where it comes from.
#pragma once

#include <QJsonObject>
#include <QString>

namespace velmor {
namespace ui {

QString failureDetail(const QJsonObject &cause, const QString &error);

} // namespace ui
} // namespace velmor
