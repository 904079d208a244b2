#include "nameclash.h"

#include "platform/folder.h"

#include <algorithm>
#include <vector>

namespace velmor {
namespace extraction {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
constexpr char16_t kAnyCased = 0xFFFF;

// Characters of the scripts that have a case, beyond ASCII: Latin, Greek,
// Cyrillic, Armenian, Georgian, Cherokee, Glagolitic, Coptic and the rest
// below U+3000, their extensions, the full-width forms, and whatever lies
// beyond the Basic Multilingual Plane. Scripts without case (Chinese,
// Japanese kana, Korean) stay as they are.
bool mayHaveCase(char16_t c)
{
    return (c >= 0x80 && c < 0x3000) || (c >= 0xA640 && c < 0xA800) || (c >= 0xAB30 && c < 0xABC0)
           || (c >= 0xD800 && c < 0xE000) || (c >= 0xFF00 && c < 0xFFF0);
}

char16_t folded(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - u'a' + u'A');
    return mayHaveCase(c) ? kAnyCased : c;
}

// "PROGRA~1", "LONGNA~12.TXT": Windows may give any long name such an
// alias, so it may be any other name of its folder.
bool mayBeShortAlias(const std::u16string &name)
{
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == u'~' && name[i + 1] >= u'0' && name[i + 1] <= u'9')
            return true;
    }
    return false;
}

// The name as the disk compares it, folded into the key of the path so far.
std::uint64_t extendKey(std::uint64_t key, const std::u16string &name)
{
    std::size_t end = name.find(u':');
    if (end == std::u16string::npos)
        end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    if (key != kFnvOffset)
        key = (key ^ u'/') * kFnvPrime;
    for (std::size_t i = 0; i < end; ++i)
        key = (key ^ folded(name[i])) * kFnvPrime;
    return key;
}

} // namespace

void NameClashes::add(const std::u16string &path, bool folder)
{
    std::vector<std::u16string> names;
    // A name that leaves its folder is refused whatever the order.
    if (m_meetsAny || !platform::splitRelativePath(path, &names) || names.empty())
        return;
    std::uint64_t key = kFnvOffset;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (mayBeShortAlias(names[i])) {
            m_meetsAny = true;
            return;
        }
        key = extendKey(key, names[i]);
        if (!folder && i + 1 == names.size()) {
            m_files.push_back(key);
            break;
        }
        // Entries mostly come folder by folder: a folder on the way of the
        // entry before is not kept again.
        if (i < m_lastWay.size() && m_lastWay[i] == key)
            continue;
        m_lastWay.resize(i);
        m_lastWay.push_back(key);
        m_folders.push_back(key);
    }
}

bool NameClashes::found()
{
    if (m_meetsAny)
        return true;
    std::sort(m_files.begin(), m_files.end());
    if (std::adjacent_find(m_files.begin(), m_files.end()) != m_files.end())
        return true;
    std::sort(m_folders.begin(), m_folders.end());
    m_folders.erase(std::unique(m_folders.begin(), m_folders.end()), m_folders.end());
    // Both sorted: a file where a folder goes shows as a common key.
    auto file = m_files.begin();
    auto folder = m_folders.begin();
    while (file != m_files.end() && folder != m_folders.end()) {
        if (*file == *folder)
            return true;
        if (*file < *folder)
            ++file;
        else
            ++folder;
    }
    return false;
}

} // namespace extraction
} // namespace velmor
