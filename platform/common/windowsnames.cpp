/*
 * Decides from the text of a path alone whether Windows would treat it as a device or a stream.
 * After an optional prefix and drive letter, one pass looks for colons and tests each component as
 * it ends. The path must be NUL-terminated and not null.
 */
#include "platform/windowsnames.h"

#include <cstddef>

namespace velmor {
namespace platform {
namespace {

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The word must be in capitals, as only the text is folded. Both must end together, so "CONX" does
// not match "CON".
bool sameLetters(const char16_t *text, std::size_t length, const char *word)
{
    std::size_t i = 0;
    for (; i < length && word[i]; ++i)
        if (upper(text[i]) != static_cast<char16_t>(word[i]))
            return false;
    return i == length && word[i] == '\0';
}

// The part of a component before its first dot, without trailing spaces:
// what Windows compares with the device names.
bool isReservedComponent(const char16_t *component, std::size_t length)
{
    std::size_t stem = 0;
    while (stem < length && component[stem] != u'.')
        ++stem;
    // Trimming follows the cut at the dot, so "nul .txt" is reduced to "nul" and matches.
    while (stem > 0 && component[stem - 1] == u' ')
        --stem;

    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : kDevices)
        if (sameLetters(component, stem, device))
            return true;
    if (stem == 4 && (sameLetters(component, 3, "COM") || sameLetters(component, 3, "LPT"))) {
        const char16_t digit = component[3];
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return false;
}

} // namespace

bool isDeviceOrStreamPath(const char16_t *path)
{
    const char16_t *p = path;
    // The tests run left to right and stop at the first mismatch, so a short path is not read past
    // its NUL.
    if (isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == u'.' || p[2] == u'?') && isSeparator(p[3])) {
        if (p[2] == u'.')
            return true; // \\.\ addresses devices directly
        p += 4;          // \\?\ only switches off the path parsing
    }
    const bool letter = (p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z');
    // Skips the one colon that is allowed; any later one marks a stream.
    if (letter && p[1] == u':')
        p += 2;

    const char16_t *component = p;
    for (;; ++p) {
        if (*p == u':')
            return true;
        // The end of the string also closes a component, so the last name is tested before
        // returning.
        if (*p == u'\0' || isSeparator(*p)) {
            if (isReservedComponent(component, static_cast<std::size_t>(p - component)))
                return true;
            if (*p == u'\0')
                return false;
            component = p + 1;
        }
    }
}

} // namespace platform
} // namespace velmor
