/*
 * The linker sends each wrapped call to a __wrap_ function here, which works out the absolute path
 * the call would touch, compares it with one shared root and only then passes the call on to the
 * __real_ function. A path outside the root ends the process before the real call is made, so the
 * change itself never happens. Until a root is set the wrappers pass everything through. Opens
 * that only read are not checked, and wrappers taking two names check those that the call creates
 * or removes.
 */
#include "writeguard.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace fuzzguard {

namespace {

// Empty means that no watch is on; check() tests this first.
std::string g_root; // absolute, no links, no trailing separator

// Where path lands: relative to the folder dirfd names (AT_FDCWD: the
// current one), with the links of its existing parent resolved, ".." and
// "." steps applied.
std::string landing(int dirfd, const char *path)
{
    // A null path is treated as an empty one, which then lands on the base folder itself.
    std::string full = path != nullptr ? path : "";
    // An absolute path ignores dirfd, as the *at calls do; anything else is put behind the folder
    // it is relative to.
    if (full.empty() || full[0] != '/') {
        char base[PATH_MAX];
        ssize_t length = -1;
        if (dirfd == AT_FDCWD) {
            if (::getcwd(base, sizeof base) != nullptr)
                length = static_cast<ssize_t>(std::string(base).size());
        } else {
            // On Linux this link names the folder that the descriptor has open, which gives a path
            // for a bare number.
            const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
            // readlink writes no terminating zero, so the length it returns is what bounds the
            // text below.
            length = ::readlink(link.c_str(), base, sizeof base - 1);
        }
        // Both branches leave length at -1 on failure. The empty result cannot be mistaken for a
        // real one, since every other return holds at least "/".
        if (length < 0)
            return std::string(); // unknown: counts as outside
        full = std::string(base, static_cast<std::size_t>(length)) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Splits at the separators: "/s/out/../x//y" gives s, out, "..", x, an empty part and y, which
    // leaves s, x, y. The bound includes full.size() so that an empty last part still ends the
    // loop in the regular way.
    while (at <= full.size()) {
        std::size_t next = full.find('/', at);
        if (next == std::string::npos)
            next = full.size();
        const std::string part = full.substr(at, next - at);
        if (part == "..") {
            // A ".." at the top has nothing to remove and stays at the root, as in the file
            // system.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string parent;
    // The last step is kept out of the parent: it often does not exist yet, and calls such as
    // unlink, rename and lchown act on a link itself, not on what it points to.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        parent += "/" + parts[i];
    char resolved[PATH_MAX];
    // realpath fails when the parent does not exist; the path then stays as it was put together
    // from its parts.
    if (!parent.empty() && ::realpath(parent.c_str(), resolved) != nullptr)
        parent = resolved;
    // A parent that resolves to the top folder would otherwise give "//name", which matches no
    // prefix.
    if (parent == "/")
        parent.clear();
    return parent + "/" + (parts.empty() ? std::string() : parts.back());
}

void check(const char *what, int dirfd, const char *path)
{
    if (g_root.empty())
        return;
    // Finding the landing place makes system calls that may set errno, and the wrapped code must
    // not notice that the watch was there.
    const int saved = errno;
    const std::string where = landing(dirfd, path);
    // The separator belongs to the comparison: with the root "/s/out", "/s/out/a" passes, while
    // "/s/out2" differs at its seventh character and fails. The root itself is allowed, so it can
    // be made and removed. An empty landing place fails both tests.
    if (where != g_root && where.compare(0, g_root.size() + 1, g_root + "/") != 0) {
        std::fprintf(stderr, "written outside the scratch directory: %s by %s(\"%s\")\n",
                     where.empty() ? "<unknown>" : where.c_str(), what, path != nullptr ? path : "");
        std::abort();
    }
    errno = saved;
}

} // namespace

// Tells whether open was given a third argument; reading one that was not passed is undefined
// behaviour.
bool createsFile(int flags)
{
    // O_TMPFILE shares a bit with O_DIRECTORY, so all its bits have to be present; a plain test
    // for non-zero would take every opening of a folder for a creation.
    return (flags & O_CREAT) != 0
#ifdef O_TMPFILE
           || (flags & O_TMPFILE) == O_TMPFILE
#endif
        ;
}

bool changes(int flags)
{
    // O_RDONLY has no bit of its own to test, so an open counts as reading only when none of these
    // flags is set. O_CREAT and O_TRUNC count even without write access, because they can make or
    // empty a file.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0
#ifdef O_TMPFILE
           || (flags & O_TMPFILE) == O_TMPFILE
#endif
        ;
}

void allowChangesOnlyBelow(const std::string &root)
{
    if (root.empty()) {
        g_root.clear();
        return;
    }
    // Resolved as landing() resolves paths: the folder may not exist yet.
    g_root.clear();
    // A relative root is made absolute here, against the current folder of this moment; changing
    // the current folder later does not move it.
    g_root = landing(AT_FDCWD, root.c_str());
    while (g_root.size() > 1 && g_root.back() == '/')
        g_root.pop_back();
}

} // namespace fuzzguard

using fuzzguard::check;

extern "C" {

// The mode argument is there only when the flags create a file.
#define VELMOR_OPEN_MODE(flags)                                                                  \
    mode_t mode = 0;                                                                             \
    if (fuzzguard::createsFile(flags)) {                                                         \
        va_list args;                                                                            \
        va_start(args, flags);                                                                   \
        mode = static_cast<mode_t>(va_arg(args, int));                                           \
        va_end(args);                                                                            \
    }

// Defines the plain and the descriptor form together. The mode is passed on in every case: it is 0
// when no file is created, and the real function then ignores it. The names must keep C linkage,
// since the linker matches the bare symbols.
#define VELMOR_WRAP_OPEN(name, atName)                                                          \
    int __real_##name(const char *path, int flags, ...);                                         \
    int __wrap_##name(const char *path, int flags, ...)                                          \
    {                                                                                            \
        VELMOR_OPEN_MODE(flags)                                                                  \
        if (fuzzguard::changes(flags))                                                           \
            check(#name, AT_FDCWD, path);                                                        \
        return __real_##name(path, flags, mode);                                                 \
    }                                                                                            \
    int __real_##atName(int dirfd, const char *path, int flags, ...);                            \
    int __wrap_##atName(int dirfd, const char *path, int flags, ...)                             \
    {                                                                                            \
        VELMOR_OPEN_MODE(flags)                                                                  \
        if (fuzzguard::changes(flags))                                                           \
            check(#atName, dirfd, path);                                                         \
        return __real_##atName(dirfd, path, flags, mode);                                        \
    }

// With large file support the C library may use the 64-bit names, which are separate symbols and
// need wrappers of their own.
VELMOR_WRAP_OPEN(open, openat)
VELMOR_WRAP_OPEN(open64, openat64)

int __real_creat(const char *path, mode_t mode);
int __wrap_creat(const char *path, mode_t mode)
{
    // No flags to look at: creat creates or empties the file every time, so it is checked every
    // time.
    check("creat", AT_FDCWD, path);
    return __real_creat(path, mode);
}

int __real_creat64(const char *path, mode_t mode);
int __wrap_creat64(const char *path, mode_t mode)
{
    check("creat64", AT_FDCWD, path);
    return __real_creat64(path, mode);
}

// One path and one more argument, relative to the current folder or to a
// folder descriptor.
#define VELMOR_WRAP_1(name, T1)                                                                  \
    int __real_##name(const char *path, T1 a);                                                   \
    int __wrap_##name(const char *path, T1 a)                                                    \
    {                                                                                            \
        check(#name, AT_FDCWD, path);                                                            \
        return __real_##name(path, a);                                                           \
    }
// dirfd goes to check() as it came, AT_FDCWD included, so that the path is resolved against the
// same folder the real call will use.
#define VELMOR_WRAP_AT_1(name, T1)                                                               \
    int __real_##name(int dirfd, const char *path, T1 a);                                        \
    int __wrap_##name(int dirfd, const char *path, T1 a)                                         \
    {                                                                                            \
        check(#name, dirfd, path);                                                               \
        return __real_##name(dirfd, path, a);                                                    \
    }

VELMOR_WRAP_1(mkdir, mode_t)
VELMOR_WRAP_AT_1(mkdirat, mode_t)
VELMOR_WRAP_AT_1(unlinkat, int)
VELMOR_WRAP_1(chmod, mode_t)
VELMOR_WRAP_1(truncate, off_t)
VELMOR_WRAP_1(truncate64, off64_t)

int __real_unlink(const char *path);
int __wrap_unlink(const char *path)
{
    check("unlink", AT_FDCWD, path);
    return __real_unlink(path);
}

int __real_rmdir(const char *path);
int __wrap_rmdir(const char *path)
{
    // Removing the root folder itself passes, but not its parent.
    check("rmdir", AT_FDCWD, path);
    return __real_rmdir(path);
}

int __real_rename(const char *from, const char *to);
int __wrap_rename(const char *from, const char *to)
{
    // A rename removes one name and makes another, so both must lie inside. Both are checked
    // before anything moves.
    check("rename", AT_FDCWD, from);
    check("rename", AT_FDCWD, to);
    return __real_rename(from, to);
}

int __real_renameat(int fromfd, const char *from, int tofd, const char *to);
int __wrap_renameat(int fromfd, const char *from, int tofd, const char *to)
{
    // Each name is resolved against its own descriptor; the two may be different folders.
    check("renameat", fromfd, from);
    check("renameat", tofd, to);
    return __real_renameat(fromfd, from, tofd, to);
}

int __real_renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags);
int __wrap_renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags)
{
    // Checking both names also covers an exchange, where each of them is replaced.
    check("renameat2", fromfd, from);
    check("renameat2", tofd, to);
    return __real_renameat2(fromfd, from, tofd, to, flags);
}

int __real_link(const char *from, const char *to);
int __wrap_link(const char *from, const char *to)
{
    // Only the new name is created; the existing one keeps its place and may lie anywhere.
    check("link", AT_FDCWD, to);
    return __real_link(from, to);
}

int __real_linkat(int fromfd, const char *from, int tofd, const char *to, int flags);
int __wrap_linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    check("linkat", tofd, to);
    return __real_linkat(fromfd, from, tofd, to, flags);
}

int __real_symlink(const char *target, const char *path);
int __wrap_symlink(const char *target, const char *path)
{
    // The target is merely text stored in the link, and nothing is changed there, so a link
    // pointing outside may be made. Writing below such a link is caught later, when landing()
    // resolves the parent.
    check("symlink", AT_FDCWD, path);
    return __real_symlink(target, path);
}

int __real_symlinkat(const char *target, int dirfd, const char *path);
int __wrap_symlinkat(const char *target, int dirfd, const char *path)
{
    check("symlinkat", dirfd, path);
    return __real_symlinkat(target, dirfd, path);
}

int __real_fchmodat(int dirfd, const char *path, mode_t mode, int flags);
int __wrap_fchmodat(int dirfd, const char *path, mode_t mode, int flags)
{
    check("fchmodat", dirfd, path);
    return __real_fchmodat(dirfd, path, mode, flags);
}

int __real_chown(const char *path, uid_t owner, gid_t group);
int __wrap_chown(const char *path, uid_t owner, gid_t group)
{
    check("chown", AT_FDCWD, path);
    return __real_chown(path, owner, group);
}

int __real_lchown(const char *path, uid_t owner, gid_t group);
int __wrap_lchown(const char *path, uid_t owner, gid_t group)
{
    // Changes the owner of a link rather than of its target, which fits landing() leaving the last
    // step unresolved.
    check("lchown", AT_FDCWD, path);
    return __real_lchown(path, owner, group);
}

int __real_fchownat(int dirfd, const char *path, uid_t owner, gid_t group, int flags);
int __wrap_fchownat(int dirfd, const char *path, uid_t owner, gid_t group, int flags)
{
    check("fchownat", dirfd, path);
    return __real_fchownat(dirfd, path, owner, group, flags);
}

int __real_utimensat(int dirfd, const char *path, const struct timespec times[2], int flags);
int __wrap_utimensat(int dirfd, const char *path, const struct timespec times[2], int flags)
{
    if (path != nullptr) // a null path is futimens on dirfd itself
        check("utimensat", dirfd, path);
    return __real_utimensat(dirfd, path, times, flags);
}

int __real_mknod(const char *path, mode_t mode, dev_t device);
int __wrap_mknod(const char *path, mode_t mode, dev_t device)
{
    // Device nodes and FIFOs are new names like any file and follow the same rule.
    check("mknod", AT_FDCWD, path);
    return __real_mknod(path, mode, device);
}

int __real_mknodat(int dirfd, const char *path, mode_t mode, dev_t device);
int __wrap_mknodat(int dirfd, const char *path, mode_t mode, dev_t device)
{
    check("mknodat", dirfd, path);
    return __real_mknodat(dirfd, path, mode, device);
}

} // extern "C"
