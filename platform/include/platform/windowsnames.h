// Paths that Windows would not take as an ordinary file: reserved device
// names and alternate data streams. The Win32 file layer refuses to create
// such targets, so an archive entry cannot write to a device (CON, COM1...)
// or hide data in a stream ("file.txt:hidden").
#pragma once

namespace velmor {
namespace platform {

// True when a component of the path is a reserved device name (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, COM and LPT with superscript
// 1-3; any case, alone or with an extension, trailing dots or spaces), when
// the path holds a ":" anywhere but after a leading drive letter, or when it
// is in the "\\.\" device namespace. "/" and "\" both separate components.
bool isDeviceOrStreamPath(const char16_t *path);

} // namespace platform
} // namespace velmor
