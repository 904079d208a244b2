// Mounts that only this test process sees (Linux): it enters a mount
// namespace of its own in main(), before any thread exists, and there
// mounts small volumes (tmpfs of a given size, read-only if asked) or binds
// folders, all of which vanish with it. Needs root; a test that cannot
// have them fails when it runs as root (as CI does) and is skipped
// otherwise. Other systems build it too, without mounts: their suites leave
// out the tests that need them.
#pragma once

#include <QString>
#include <QtTest>

namespace velmor {
namespace testing {

bool runningAsRoot();

// Call first in main(). Empty on success, else why not.
QString enterPrivateMountNamespace();
// What enterPrivateMountNamespace said (empty: mounts can be made).
QString privateMountsUnavailable();

// A tmpfs of the given size at dir (an existing folder).
bool mountSmallVolume(const QString &dir, qint64 bytes, bool readOnly, QString *error);
// Binds source over target.
bool bindMount(const QString &source, const QString &target, QString *error);
bool unmount(const QString &dir);

} // namespace testing
} // namespace velmor

// What a test cannot do without root: a failure when it runs as root, a
// skip (with the reason) when it does not.
#define VELMOR_REQUIRE_AS_ROOT(condition, reason)                                        \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            const QByteArray velmorWhy = QString(reason).toLocal8Bit();                  \
            if (velmor::testing::runningAsRoot())                                        \
                QFAIL(velmorWhy.constData());                                            \
            QSKIP(velmorWhy.constData());                                                \
        }                                                                                \
    } while (false)

// The test is a private mount namespace first, then the usual main().
#define VELMOR_QTEST_MAIN_WITH_PRIVATE_MOUNTS(TestObject)                                \
    int main(int argc, char **argv)                                                      \
    {                                                                                    \
        velmor::testing::enterPrivateMountNamespace();                                   \
        QCoreApplication app(argc, argv);                                                \
        TestObject test;                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                       \
        return QTest::qExec(&test, argc, argv);                                          \
    }
