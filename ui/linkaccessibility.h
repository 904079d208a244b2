// The links of a rich-text label for keyboard and screen-reader users.
// Tab onto the label goes straight to its first link (Shift+Tab to its
// last). Screen readers, which see a label only as one piece of text, see
// each link as a child of its own: role link, the link's text as its name,
// its place on the screen, the focus as the keyboard moves onto it, and a
// press action that opens it as a click would.
#pragma once

class QLabel;

namespace velmor {
namespace ui {

// `name` names the group of links as a whole.
void makeLinksAccessible(QLabel *label, const char *name);

} // namespace ui
} // namespace velmor
