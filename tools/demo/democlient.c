/* Stand-in for the installed client in the demo package: it notes that it
 * was started (time, process id, working folder, arguments, user id) in
 * "client-started.log" beside itself and on stderr, then stays running for
 * $VELMOR_DEMO_CLIENT_SECONDS seconds (default 0), like a client in use. */
#define _GNU_SOURCE
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    (void)argv;
    char self[PATH_MAX] = "";
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        self[length] = '\0';
    char *slash = strrchr(self, '/');
    char log_path[PATH_MAX + 32];
    snprintf(log_path, sizeof log_path, "%.*s/client-started.log",
             slash ? (int)(slash - self) : 1, slash ? self : ".");

    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd))
        strcpy(cwd, "?");
    char when[64] = "";
    time_t now = time(NULL);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime(&now));

    char line[PATH_MAX * 2];
    snprintf(line, sizeof line, "Velmor client started %s pid %ld cwd %s args %d uid %ld\n", when,
             (long)getpid(), cwd, argc - 1, (long)getuid());
    fputs(line, stderr);
    FILE *log = fopen(log_path, "a");
    if (log) {
        fputs(line, log);
        fclose(log);
    }

    const char *stay = getenv("VELMOR_DEMO_CLIENT_SECONDS");
    if (stay && atoi(stay) > 0)
        sleep((unsigned)atoi(stay));
    return 0;
}
