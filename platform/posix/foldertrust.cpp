/*
 * Judges by owner and mode bits whether users other than root and the effective one could alter a
 * folder or a step on the way to it. The path is split first, then opened one part at a time from
 * "/", each relative to the descriptor before it, and checkLevel() examines what was opened, not
 * the name. The first level that fails ends the walk with a reason in *why.
 */
#include "platform/foldertrust.h"

#include "platform/descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <vector>

namespace velmor {
namespace platform {

namespace {

bool checkLevel(int fd, const std::string &shown, bool last, std::string *why)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *why = shown + ": " + std::strerror(errno);
        return false;
    }
    const uid_t trusted = geteuid();
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if (info.st_uid != 0 && info.st_uid != trusted) {
        std::ostringstream text;
        text << shown << " belongs to user " << info.st_uid;
        *why = text.str();
        return false;
    }
    // In a sticky folder such as /tmp (mode 1777) others cannot rename or remove entries they do
    // not own, so it may lie on the way. As the last level it is refused, since others could still
    // add files there.
    if (othersWrite && (last || !sticky)) {
        *why = shown + " can be written by others than its owner";
        return false;
    }
    return true;
}

} // namespace

bool folderTrustedForElevation(const std::string &path, std::string *why)
{
    if (path.empty() || path[0] != '/') {
        *why = path + " is not an absolute path";
        return false;
    }
    std::vector<std::string> parts;
    std::string part;
    std::istringstream split(path);
    while (std::getline(split, part, '/')) {
        // Leading, doubled and trailing slashes give empty parts: "//opt/" leaves just "opt".
        if (part.empty())
            continue;
        if (part == "." || part == "..") {
            *why = path + " names . or ..";
            return false;
        }
        parts.push_back(part);
    }

    auto folder = std::make_unique<Descriptor>(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string shown = "/";
    if (folder->get() < 0) {
        *why = std::string("/: ") + std::strerror(errno);
        return false;
    }
    // With no parts the path is "/" itself, which then counts as the last level.
    if (!checkLevel(folder->get(), shown, parts.empty(), why))
        return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        shown += parts[i] + "/";
        auto next = std::make_unique<Descriptor>(
            openat(folder->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0) {
            *why = shown + ": " + std::strerror(errno);
            return false;
        }
        if (!checkLevel(next->get(), shown, i + 1 == parts.size(), why))
            return false;
        folder = std::move(next);
    }
    return true;
}

} // namespace platform
} // namespace velmor
