#include "debuglog.h"

namespace velmor {
namespace diag {

namespace {

// Drops everything between balanced brackets of the given kind, keeping
// the brackets' outside text.
QByteArray withoutBracketed(const QByteArray &text, char open, char close)
{
    QByteArray out;
    out.reserve(text.size());
    int depth = 0;
    for (char c : text) {
        if (c == open) {
            ++depth;
        } else if (c == close && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out.append(c);
        }
    }
    return out;
}

} // namespace

QByteArray qualifiedRoutineName(const char *signature)
{
    QByteArray text(signature ? signature : "");

    // GCC appends " [with T = ...]" to template instances.
    const int with = text.indexOf(" [with ");
    if (with >= 0)
        text.truncate(with);

    // Lambdas read "Outer::Outer(QWidget*)::<lambda()>" (GCC) or
    // "Outer::Outer::<lambda_1>::operator ()" (MSVC): call them
    // "Outer::Outer::<lambda>" either way.
    text.replace("<lambda()>", "@lambda@");
    text.replace("::operator ()", "");
    for (int at = text.indexOf("<lambda_"); at >= 0; at = text.indexOf("<lambda_")) {
        const int end = text.indexOf('>', at);
        text.replace(at, (end < 0 ? text.size() : end + 1) - at, "@lambda@");
    }
    // GCC writes lambdas with parameters as "<lambda(int, const QString&)>".
    for (int at = text.indexOf("<lambda("); at >= 0; at = text.indexOf("<lambda(")) {
        int depth = 0, end = at + 7;
        for (; end < text.size(); ++end) {
            if (text[end] == '(') ++depth;
            else if (text[end] == ')' && --depth == 0) break;
        }
        const int close = text.indexOf('>', end);
        text.replace(at, (close < 0 ? text.size() : close + 1) - at, "@lambda@");
    }

    text = withoutBracketed(text, '(', ')');
    text = withoutBracketed(text, '<', '>');

    // Trailing qualifiers after the parameter list.
    text = text.trimmed();
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char *q : {" const", " volatile", " noexcept", " override", " &&", " &"}) {
            if (text.endsWith(q)) {
                text.chop(int(qstrlen(q)));
                text = text.trimmed();
                stripped = true;
            }
        }
    }

    // The return type and calling conventions precede the last blank.
    const int blank = text.lastIndexOf(' ');
    if (blank >= 0)
        text = text.mid(blank + 1);
    while (text.startsWith('*') || text.startsWith('&'))
        text.remove(0, 1);

    text.replace("@lambda@", "<lambda>");
    return text;
}

} // namespace diag
} // namespace velmor
