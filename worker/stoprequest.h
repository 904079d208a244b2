// The user's cancel reaches the worker as its thread's interruption
// request (QThread::requestInterruption, from the window). Every wait of
// the worker (a web request, a pause between attempts) ends within a
// tenth of a second of it, the staging of entries stops taking new ones,
// and the step that notices reports the run as cancelled: no error box,
// the package removed, the install transaction rolled back.
#pragma once

#include <QString>

namespace velmor {
namespace worker {

// How often a wait looks whether a stop was asked for.
constexpr int kStopPollMs = 50;

// Whether a stop was asked for the thread this runs on.
bool stopRequested();

// {"cause": {"kind": "cancelled"}, "code": -1, "error": "cancelled by the
// user", "message": "安装已取消"}
QString cancelledMessage();

} // namespace worker
} // namespace velmor
