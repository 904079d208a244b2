#include "platform/shell.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace velmor {
namespace platform {

namespace {

constexpr char kSafePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";
// Passed on as values only: the display the user's session runs on.
constexpr const char *kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"};

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder()
{
    std::string home = environment("HOME");
    if (home.empty()) {
        if (const passwd *entry = getpwuid(getuid()))
            home = entry->pw_dir ? entry->pw_dir : "";
    }
    return home;
}

// A user id given by the elevation tool; -1 when absent, unreadable or root.
long elevatingUserId(const char *name)
{
    const std::string text = environment(name);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return -1;
    const long id = std::strtol(text.c_str(), nullptr, 10);
    return id > 0 ? id : -1;
}

// Who the program runs as, and in what environment; all looked up before
// the fork, since the child of a threaded process may only make system calls.
struct Identity
{
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> environment;
};

bool unelevatedIdentity(Identity *identity)
{
    // A program made root by its set-user-id bit still knows who ran it.
    long uid = getuid() != 0 ? long(getuid()) : elevatingUserId("SUDO_UID");
    long gid = uid >= 0 && getuid() == 0 ? elevatingUserId("SUDO_GID") : -1;
    if (uid < 0)
        uid = elevatingUserId("PKEXEC_UID");
    if (uid < 0)
        return false;

    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    if (gid < 0)
        gid = long(entry.pw_gid);
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(entry.pw_name, gid_t(gid), groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(entry.pw_name, gid_t(gid), groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(count));

    identity->change = true;
    identity->uid = uid_t(uid);
    identity->gid = gid_t(gid);
    identity->groups = groups;
    identity->environment = {std::string("HOME=") + (entry.pw_dir ? entry.pw_dir : "/"),
                             std::string("USER=") + entry.pw_name, std::string("LOGNAME=") + entry.pw_name,
                             std::string("SHELL=") + (entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh"),
                             kSafePath};
    for (const char *name : kDisplayVariables) {
        if (const char *value = std::getenv(name))
            identity->environment.push_back(std::string(name) + '=' + value);
    }
    return true;
}

} // namespace

std::string programFilesFolder()
{
    if (const char *value = std::getenv("ProgramFiles"))
        return value;
    if (geteuid() == 0)
        return "/opt";
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty())
        data = homeFolder() + "/.local/share";
    return data;
}

StartResult startProgram(const std::string &program, const std::string &workingDirectory)
{
    Identity identity;
    if ((geteuid() == 0 || getuid() == 0) && !unelevatedIdentity(&identity))
        return StartResult::NoUserToStartAs;
    std::vector<char *> envp;
    for (std::string &entry : identity.environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    // The child reports a failed step or exec through this pipe; a
    // successful exec closes it (close-on-exec) without a word.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return StartResult::Failed;

    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return StartResult::Failed;
    }
    if (child == 0) {
        // Start the client from a grandchild in a session of its own, so
        // that it outlives the installer and never becomes our zombie.
        close(report[0]);
        if (fork() != 0)
            _exit(0);
        setsid();
        int error = 0;
        // Root's rights go before anything of the user's is touched: the
        // working folder is entered, and the program opened, as the user.
        if (identity.change
            && (setgroups(identity.groups.size(), identity.groups.data()) != 0 || setgid(identity.gid) != 0
                || setuid(identity.uid) != 0 || setuid(0) == 0)) {
            error = errno ? errno : EPERM;
        } else if (chdir(workingDirectory.c_str()) != 0) {
            error = errno;
        } else {
            char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
            if (identity.change)
                execve(program.c_str(), argv, envp.data());
            else
                execv(program.c_str(), argv);
            error = errno;
        }
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == 0 ? StartResult::Started : StartResult::Failed;
}

} // namespace platform
} // namespace velmor
