// The toolkit's own texts (message box buttons, the folder dialog) in
// Chinese, like the rest of the installer.
#pragma once

class QApplication;

namespace velmor {
namespace startup {

// Loads the toolkit's simplified-Chinese translation when it is installed
// (Linux: qttranslations5-l10n; Windows: compiled into the executable).
// Without it the toolkit keeps its English texts. Returns whether loaded.
bool installToolkitTranslation(QApplication &app);

} // namespace startup
} // namespace velmor
