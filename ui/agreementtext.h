// The rich text of the agreement links under the install button.
#pragma once

#include <QString>

namespace velmor {
namespace ui {

// Address of the licence and service agreement on the agreement site.
QString licenceAgreementUrl();
// Address of the privacy guide on the agreement site.
QString privacyGuideUrl();
// The label text: both links, styled for the dark window.
QString agreementRichText();

} // namespace ui
} // namespace velmor
