/*
 * Builds the addresses of the two agreement pages and the label text that links to them. Both
 * share one page on the host named in the build configuration; only the fragment after "#"
 * differs.
 */
#include "agreementtext.h"

#include "velmor_build_config.h"

namespace velmor {
namespace ui {

namespace {
QString agreementPage(const char *fragment)
{
    return QStringLiteral("https://%1/agreement/index.html#%2")
        .arg(QString::fromUtf8(velmor::build::kAgreementHost), QString::fromLatin1(fragment));
}
} // namespace

QString licenceAgreementUrl()
{
    return agreementPage("/velmoryonghuxieyi");
}

QString privacyGuideUrl()
{
    return agreementPage("/velmoryinsixieyi");
}

// The addresses land in single-quoted href attributes, so they must not contain a single quote.
QString agreementRichText()
{
    return QStringLiteral("<p style='color: #878787;'><a style='color: rgba(255, 255, 255, "
                          "0.75);text-decoration: none;' href='")
        + licenceAgreementUrl()
        + QStringLiteral("'>《Velmor云游戏许可及服务协议》</a> 和 <a style='color: rgba(255, "
                         "255, 255, 0.75);text-decoration: none;'href='")
        + privacyGuideUrl() + QStringLiteral("'>《隐私保护指引》</a></p>");
}

} // namespace ui
} // namespace velmor
