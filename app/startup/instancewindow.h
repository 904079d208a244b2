// A second start brings the running installer's window to the front. The
// running one publishes its window's system id in a small shared memory
// segment beside the instance marker and watches it; a second start counts
// its request there, and the running window raises and activates itself
// through its own connection to the display server. The second start also
// raises that window by its id, since the system lets the process the
// user just started hand on the foreground.
#pragma once

class QObject;
class QWidget;

namespace velmor {
namespace startup {

inline constexpr char kInstanceWindowKey[] = "rud.azirizoz.ez.singleton.window";

// Publishes `window`'s id for later starts; the segment lives as long as
// `owner`.
void publishInstanceWindow(QWidget *window, QObject *owner);

// Whether a running installer published its window: when not, the
// instance marker is held by something else (the client).
bool runningInstanceWindowPublished();

// Raises and activates the running installer's window; false when none
// was published.
bool bringRunningInstanceForward();

} // namespace startup
} // namespace velmor
