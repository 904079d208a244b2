// The single-instance guard, with real processes holding, releasing and
// abandoning the instance marker.
#include <QProcess>
#include <QtTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondClaimRefusedWhileFirstRuns();
    void claimAfterNormalExit();
    void staleMarkerOfKilledProcessIsCleanedUp();

private:
    QString helper() const;
    // Starts a holder and waits until it has claimed the marker.
    void startHolder(QProcess &holder);
    // Runs one claim to its end; returns its output line.
    QString tryClaim(int *exitCode = nullptr);
};

QString TestSingleInstance::helper() const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instanceholder");
}

void TestSingleInstance::init()
{
    // No marker may be left over from an earlier test.
    QCOMPARE(tryClaim(), QStringLiteral("claimed"));
}

void TestSingleInstance::startHolder(QProcess &holder)
{
    holder.start(helper(), {QStringLiteral("hold")});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(QString::fromLatin1(holder.readLine()).trimmed(), QStringLiteral("claimed"));
}

QString TestSingleInstance::tryClaim(int *exitCode)
{
    QProcess probe;
    probe.start(helper(), {QStringLiteral("try")});
    if (!probe.waitForFinished(10000))
        return QStringLiteral("hung");
    if (exitCode)
        *exitCode = probe.exitCode();
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
}

void TestSingleInstance::secondClaimRefusedWhileFirstRuns()
{
    QProcess holder;
    startHolder(holder);

    int exitCode = 0;
    QCOMPARE(tryClaim(&exitCode), QStringLiteral("refused"));
    QCOMPARE(exitCode, 1);
    // The refused start's clean-up attempt must leave a held marker alone.
    QCOMPARE(tryClaim(), QStringLiteral("refused"));
    QCOMPARE(holder.state(), QProcess::Running);

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
}

void TestSingleInstance::claimAfterNormalExit()
{
    QProcess holder;
    startHolder(holder);
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));

    QCOMPARE(tryClaim(), QStringLiteral("claimed"));
}

void TestSingleInstance::staleMarkerOfKilledProcessIsCleanedUp()
{
    QProcess holder;
    startHolder(holder);
    holder.kill(); // SIGKILL; on Windows TerminateProcess
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);

    // The killed process never released its segment; the next start must
    // still run, and then hold the marker itself.
    startHolder(holder);
    QCOMPARE(tryClaim(), QStringLiteral("refused"));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
