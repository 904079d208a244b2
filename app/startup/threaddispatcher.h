// How the installer's own threads wait for events.
#pragma once

namespace velmor {
namespace startup {

// Threads started after this call (the install worker, the network
// layer's thread) use Qt's plain event dispatcher instead of GLib's, where
// the toolkit offers GLib (Linux). The GUI thread keeps GLib, which the
// desktop's dialogs rely on. Call before QApplication; a value already in
// the environment (QT_NO_THREADED_GLIB) wins. Nothing happens on Windows.
void usePlainEventDispatcherInThreads();

} // namespace startup
} // namespace velmor
