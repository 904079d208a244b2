#include "platform/shell.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor {
namespace platform {

namespace {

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

bool startProgram(const std::string &program, const std::string &workingDirectory)
{
    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it (close-on-exec) without a word.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // Start the client from a grandchild in a session of its own, so
        // that it outlives the installer and never becomes our zombie.
        close(report[0]);
        if (fork() != 0)
            _exit(0);
        setsid();
        int error = 0;
        if (chdir(workingDirectory.c_str()) != 0) {
            error = errno;
        } else {
            char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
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
    return got == 0;
}

} // namespace platform
} // namespace velmor
