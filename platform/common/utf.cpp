/*
 * Converts text between UTF-8 and UTF-16 and puts U+FFFD where the input is malformed, so neither
 * direction reports an error. Decoding UTF-8 is compiled here only outside Windows; it checks each
 * sequence before appending its code point. The other direction joins surrogate pairs first and
 * then encodes the result as one to four bytes.
 */
#include "platform/utf.h"

namespace velmor {
namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

#ifndef _WIN32
// Expects a code point already checked by the decoder: at most 0x10FFFF and no surrogate. For
// 0x1F600 the offset is 0xF600, which splits into 0xD83D and 0xDE00.
void appendCodePoint(std::u16string &out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}
#endif

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

#ifndef _WIN32
// Windows converts with the system's MultiByteToWideChar (win32/utf.cpp),
// which replaces broken sequences in the same way.
std::u16string utf8ToUtf16(const char *bytes, std::size_t length)
{
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes
    // become two units.
    out.reserve(length);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    while (i < length && s[i] != 0) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int trail;
        char32_t cp;
        char32_t minimum;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and
        // leads above 0xF4 would pass 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1; cp = lead & 0x1F; minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2; cp = lead & 0x0F; minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3; cp = lead & 0x07; minimum = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        int taken = 0;
        while (taken < trail && i + 1 + taken < length
               && (s[i + 1 + taken] & 0xC0) == 0x80) {
            cp = (cp << 6) | (s[i + 1 + taken] & 0x3F);
            ++taken;
        }
        // A broken sequence yields one replacement; decoding resumes at the
        // first byte that did not continue it.
        if (taken < trail || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += (taken < trail) ? 1 + taken : 1 + trail;
            continue;
        }
        appendCodePoint(out, cp);
        i += 1 + trail;
    }
    return out;
}
#endif

std::string utf16ToUtf8(const char16_t *text, std::size_t length)
{
    std::string out;
    // Only a starting size: one unit can need three bytes, so the string may still grow.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips
            // the low half, which would otherwise be replaced as unpaired.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string &text)
{
    return utf16ToUtf8(text.data(), text.size());
}

} // namespace platform
} // namespace velmor
