// Walking a relative path below an open folder one name at a time, the
// same on every system: each step is openFolderIn, which never follows a
// link.
#include "platform/folder.h"

namespace velmor {
namespace platform {

namespace {

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

} // namespace

bool isSingleName(const std::u16string &name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (const char16_t c : name) {
        if (c == 0 || isSeparator(c))
            return false;
    }
    return true;
}

bool splitRelativePath(const std::u16string &path, std::vector<std::u16string> *names)
{
    names->clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::u16string name = path.substr(start, end - start);
        if (name == u"..")
            return false;
        if (!name.empty() && name != u".")
            names->push_back(name);
        start = end + 1;
    }
    return true;
}

bool endsInFolder(const std::u16string &path)
{
    const std::size_t last = path.find_last_of(u"/\\");
    const std::u16string name = last == std::u16string::npos ? path : path.substr(last + 1);
    return name.empty() || name == u".";
}

OpenFolderResult openFolderPath(const Folder &root, const std::vector<std::u16string> &names,
                                std::size_t count, bool create,
                                const std::function<bool(const std::u16string &)> &beforeCreate,
                                Folder *opened,
                                const std::function<bool(const std::u16string &, const Folder &)> &made)
{
    Folder current;
    const Folder *parent = &root;
    std::u16string below;
    for (std::size_t i = 0; i < count && i < names.size(); ++i) {
        const std::u16string &name = names[i];
        below += (below.empty() ? u"" : u"/") + name;
        Folder next;
        OpenFolderResult result = openFolderIn(*parent, name.c_str(), &next);
        if (result == OpenFolderResult::Missing && create) {
            if (beforeCreate && !beforeCreate(below))
                return OpenFolderResult::Failed;
            // Made by someone else meanwhile is as good as made here: it is
            // opened the same careful way next.
            const bool madeHere = createFolderIn(*parent, name.c_str());
            if (!madeHere && inspectName(*parent, name.c_str()).kind != NameKind::Folder)
                return OpenFolderResult::Failed;
            result = openFolderIn(*parent, name.c_str(), &next);
            if (result == OpenFolderResult::Opened && madeHere && made && !made(below, next))
                return OpenFolderResult::Failed;
        }
        if (result != OpenFolderResult::Opened)
            return result;
        current = std::move(next);
        parent = &current;
    }
    if (parent == &root)
        return OpenFolderResult::Failed; // no names: the caller has the folder already
    *opened = std::move(current);
    return OpenFolderResult::Opened;
}

} // namespace platform
} // namespace velmor
