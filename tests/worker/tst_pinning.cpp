// With a CA bundle built in, those CAs are the only trusted ones: even a CA
// in the system's own store is refused. The test gives itself a private
// mount namespace whose system certificate folder holds the test CA.
#include "privatemounts.h"
#include "workertestsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>


using velmor::testing::HttpsTestServer;

namespace {

const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kSystemCertDir = QStringLiteral("/etc/ssl/certs");

} // namespace

class PinningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VELMOR_REQUIRE_AS_ROOT(velmor::testing::privateMountsUnavailable().isEmpty(),
                               velmor::testing::privateMountsUnavailable());
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply("{\"zipUrl\":\"https://127.0.0.1/client.zip\"}")));
        QVERIFY(m_certs.isValid());
        trustTestCaSystemWide();
    }

    void onlyPinnedCasAreTrusted_data()
    {
        QTest::addColumn<QString>("pinned"); // "none", "test CA", "other CA"
        QTest::addColumn<bool>("trusted");
        QTest::newRow("no bundle: the system store decides") << QStringLiteral("none") << true;
        QTest::newRow("bundle with the server's CA") << QStringLiteral("test CA") << true;
        QTest::newRow("bundle without it, system store trusts it") << QStringLiteral("other CA") << false;
    }

    void onlyPinnedCasAreTrusted()
    {
        QFETCH(QString, pinned);
        QFETCH(bool, trusted);
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_certs.path());
        settings.caBundlePem = pinned == QLatin1String("none") ? QByteArray()
                               : pinned == QLatin1String("test CA") ? m_server.caPem()
                                                                    : m_server.otherCaPem();
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_certs.path());
        MessageLog log(&worker);
        const QString url = worker.GetDownloadUrl();
        QCOMPARE(url.isEmpty(), !trusted);
        QCOMPARE(log.messages.size(), trusted ? 0 : 1);
    }

private:
    void trustTestCaSystemWide()
    {
        // The system store of this process: the test CA alone, under its
        // hashed name as OpenSSL looks it up.
        QFile ca(m_certs.filePath(QStringLiteral("ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(m_server.caPem());
        ca.close();
        QProcess hash;
        hash.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                               QStringLiteral("-in"), ca.fileName()});
        QVERIFY(hash.waitForFinished(10000) && hash.exitCode() == 0);
        QVERIFY(QFile::copy(ca.fileName(), m_certs.filePath(QString::fromLatin1(hash.readAll().trimmed()) + ".0")));
        QString error;
        QVERIFY2(velmor::testing::bindMount(m_certs.path(), kSystemCertDir, &error), qPrintable(error));
    }

    HttpsTestServer m_server;
    QTemporaryDir m_certs;
};

// The bind mount over the system's certificates is seen by no one else.
VELMOR_QTEST_MAIN_WITH_PRIVATE_MOUNTS(PinningTest)

#include "tst_pinning.moc"
