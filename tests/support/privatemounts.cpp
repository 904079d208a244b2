/*
 * Moves the process into its own mount namespace and makes mounts there. The functions share
 * g_unavailable: it holds a reason until enterPrivateMountNamespace() succeeds and clears it, and
 * mounting or binding is refused while it is set. Off Linux the same functions exist but report
 * failure.
 */
#include "privatemounts.h"

#include <QDir>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace velmor {
namespace testing {

namespace {

// Starts non-empty so that a test which never entered the namespace is refused, instead of
// mounting in the system's own.
QString g_unavailable = QStringLiteral("the private mount namespace was not entered");

} // namespace

#ifdef __linux__

namespace {

// Reads errno, so it must run before another call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

QString enterPrivateMountNamespace()
{
    // The order matters: a new namespace starts as a copy whose mounts may still propagate to the
    // original. Marking everything below "/" private stops that, and is done only once unshare()
    // has succeeded.
    if (::unshare(CLONE_NEWNS) != 0)
        g_unavailable = QStringLiteral("no mount namespace of its own (needs root): ") + systemError();
    else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_unavailable = QStringLiteral("mounts not private: ") + systemError();
    else
        g_unavailable.clear();
    return g_unavailable;
}

QString privateMountsUnavailable()
{
    return g_unavailable;
}

bool mountSmallVolume(const QString &dir, qint64 bytes, bool readOnly, QString *error)
{
    if (!g_unavailable.isEmpty()) {
        *error = g_unavailable;
        return false;
    }
    // For 1048576 bytes this gives "size=1048576,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                options.constData())
        != 0) {
        *error = QStringLiteral("mounting a tmpfs at %1: %2").arg(dir, systemError());
        return false;
    }
    return true;
}

bool bindMount(const QString &source, const QString &target, QString *error)
{
    if (!g_unavailable.isEmpty()) {
        *error = g_unavailable;
        return false;
    }
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
                MS_BIND, nullptr)
        != 0) {
        *error = QStringLiteral("binding %1 over %2: %3").arg(source, target, systemError());
        return false;
    }
    return true;
}

bool unmount(const QString &dir)
{
    // MNT_DETACH takes the mount out of the tree at once, even while files on it are open.
    return ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH) == 0;
}


#else // no mount namespaces here: the suites leave out what needs them

bool runningAsRoot()
{
    return false;
}

QString enterPrivateMountNamespace()
{
    g_unavailable = QStringLiteral("no mount namespaces on this system");
    return g_unavailable;
}

QString privateMountsUnavailable()
{
    return g_unavailable;
}

bool mountSmallVolume(const QString &, qint64, bool, QString *error)
{
    *error = g_unavailable;
    return false;
}

bool bindMount(const QString &, const QString &, QString *error)
{
    *error = g_unavailable;
    return false;
}

bool unmount(const QString &)
{
    return false;
}

#endif

} // namespace testing
} // namespace velmor
