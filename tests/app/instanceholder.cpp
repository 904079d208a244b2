// Runs the single-instance claim in a process of its own, for the guard's
// tests. Prints "claimed" or "refused"; with "hold" it keeps a successful
// claim until its standard input closes, then ends normally.
#include "startup/singleinstance.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool hold = argc > 1 && qstrcmp(argv[1], "hold") == 0;

    const bool claimed = velmor::startup::claimSingleInstance(&app);
    std::printf("%s\n", claimed ? "claimed" : "refused");
    std::fflush(stdout);
    if (!claimed)
        return 1;
    if (hold) {
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
