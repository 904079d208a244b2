// Scaling for screens set to more than 100 % (125 %, 150 %, 200 % ...).
#pragma once

namespace velmor {
namespace startup {

// Must run before the application object exists. Turns on the toolkit's
// scaling by the screen's ratio, so the window keeps its 600 x 426 layout
// in logical pixels and grows with the screen; keeps fractional ratios
// (1.25, 1.5) as they are instead of rounding them to 1 or 2; and lets
// pictures carry their own pixel ratio (the "@2x" files).
void enableHighDpiScaling();

} // namespace startup
} // namespace velmor
