// Threads of the installer wait for events without GLib on Linux, while the
// GUI thread keeps it; an explicit setting in the environment wins.
#include "startup/threaddispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Returns the class name of the event dispatcher that a new thread gets. It has to be asked for
// inside the thread, since instance() answers for the thread that calls it.
QByteArray dispatcherOfNewThread()
{
    QByteArray name;
    std::unique_ptr<QThread> thread(QThread::create([&name] {
        name = QAbstractEventDispatcher::instance()->metaObject()->className();
    }));
    thread->start();
    // The lambda writes to a local of this function, so the thread must have ended before name is
    // read or goes out of scope.
    thread->wait();
    return name;
}

} // namespace

class ThreadDispatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void threadsUsePlainDispatcherGuiThreadKeepsGlib()
    {
        QCOMPARE(QAbstractEventDispatcher::instance()->metaObject()->className(),
                 "QEventDispatcherGlib");
        QCOMPARE(dispatcherOfNewThread(), QByteArray("QEventDispatcherUNIX"));
    }

    void explicitSettingWins()
    {
        qputenv("QT_NO_THREADED_GLIB", QByteArray());
        velmor::startup::usePlainEventDispatcherInThreads();
        QCOMPARE(dispatcherOfNewThread(), QByteArray("QEventDispatcherGlib"));
        qputenv("QT_NO_THREADED_GLIB", QByteArrayLiteral("1"));
    }
};

int main(int argc, char **argv)
{
    qunsetenv("QT_NO_GLIB");
    qunsetenv("QT_NO_THREADED_GLIB");
    // Runs before the application object, whose constructor creates the main thread's dispatcher,
    // so the first test also shows that this call leaves that one on GLib.
    velmor::startup::usePlainEventDispatcherInThreads();
    QCoreApplication app(argc, argv);
    ThreadDispatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threaddispatcher.moc"
