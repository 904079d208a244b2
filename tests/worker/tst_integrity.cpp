// The package check: "zipSha256" and "zipSignature" of the update
// information against the downloaded package and the installer's key,
// with keys and signatures made by the publisher's tool (in this process
// where the tool cannot run: Windows under Wine).
#include "packagesigner.h"
#include "workertestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using velmor::testing::HttpsTestServer;

namespace {

// Serves update information and a package from a local HTTPS server, lets the worker fetch both,
// and compares the messages it sends with the check that should have failed. initTestCase() makes
// one package, two key pairs and a signature with each; the later tests share these and must leave
// them unchanged. init() gives each test and each data row a new directory. The download tests set
// their routes and worker settings first, then run either GetDownloadUrl() and DownloadFile() or
// the whole install thread.
const QString kUpdatePath = QStringLiteral("/PC/velmor_updateInfo");
const QString kPackagePath = QStringLiteral("/pkg/client.zip");
const QString kCheckFailed = QStringLiteral("安装包校验失败，请重新运行安装程序！");

// Gives the tool's output without surrounding white space, or an empty array when the tool fails.
// Callers notice a failure through their own comparisons: an empty key, for example, decodes to 0
// bytes where 32 are expected.
QByteArray runTool(const QStringList &arguments)
{
#ifdef _WIN32
    return packageSignInProcess(arguments);
#else
    QProcess tool;
    tool.start(QStringLiteral("/bin/bash"), QStringList{QStringLiteral(VELMOR_PACKAGE_SIGN_TOOL)} + arguments);
    // waitForFinished() is false both when bash cannot start and when 30 seconds pass, so the exit
    // code is read only for a process that has ended.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
        qWarning("%s", tool.readAllStandardError().constData());
        return QByteArray();
    }
    return tool.readAllStandardOutput().trimmed();
#endif
}

} // namespace

class IntegrityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clearProxyEnvironment();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_keys.isValid());

        // The bytes may start uninitialized because the loop below writes each of them. The fixed
        // seed gives the same package in every run.
        m_package = QByteArray(700000, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (char &c : m_package)
            c = char(generator.bounded(256));
        const QString packageFile = m_keys.filePath(QStringLiteral("client.zip"));
        QFile file(packageFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_package);
        // Closing writes out what is still buffered; the tool reads this file by its path further
        // down.
        file.close();

        // "keygen" writes the private key to the given path and prints the public key as base64.
        // The later tests sign with the files left in m_keys.
        m_publisherKey = runTool({QStringLiteral("keygen"), m_keys.filePath(QStringLiteral("publisher.pem"))});
        m_otherKey = runTool({QStringLiteral("keygen"), m_keys.filePath(QStringLiteral("other.pem"))});
        QCOMPARE(QByteArray::fromBase64(m_publisherKey).size(), 32);
        QVERIFY(m_otherKey != m_publisherKey);
        m_signed = QJsonDocument::fromJson(
            runTool({QStringLiteral("sign"), m_keys.filePath(QStringLiteral("publisher.pem")), packageFile})).object();
        m_signedByOther = QJsonDocument::fromJson(
            runTool({QStringLiteral("sign"), m_keys.filePath(QStringLiteral("other.pem")), packageFile})).object();
        // A SHA-256 digest has 32 bytes, hence 64 hex digits. It depends on the package alone, so
        // both signers must report the same one.
        QCOMPARE(m_signed.value("zipSha256").toString().size(), 64);
        QCOMPARE(m_signed.value("zipSha256").toString(), m_signedByOther.value("zipSha256").toString());
        QCOMPARE(QString::fromLatin1(runTool({QStringLiteral("hash"), packageFile})),
                 m_signed.value("zipSha256").toString());
        // The public key can be derived again from the private key file and must equal what
        // "keygen" printed.
        QCOMPARE(runTool({QStringLiteral("pubkey"), m_keys.filePath(QStringLiteral("publisher.pem"))}),
                 m_publisherKey);
    }

    // The in-process signer stands in for the tool on Windows: it reads the
    // tool's keys and makes the same (deterministic) signatures, and the
    // tool reads its keys.
    void inProcessSignerMatchesTheTool()
    {
        const QString packageFile = m_keys.filePath(QStringLiteral("client.zip"));
        const QString publisher = m_keys.filePath(QStringLiteral("publisher.pem"));
        // Parsed objects are compared, so the layout of the JSON text does not matter, while
        // digest and signature must both be equal. On Windows runTool() calls the in-process
        // signer too.
        QCOMPARE(QJsonDocument::fromJson(packageSignInProcess({QStringLiteral("sign"), publisher, packageFile}))
                     .object(),
                 m_signed);
        QCOMPARE(packageSignInProcess({QStringLiteral("pubkey"), publisher}), m_publisherKey);
        QCOMPARE(QString::fromLatin1(packageSignInProcess({QStringLiteral("hash"), packageFile})),
                 m_signed.value("zipSha256").toString());

        const QString made = m_keys.filePath(QStringLiteral("in-process.pem"));
        const QByteArray madeKey = packageSignInProcess({QStringLiteral("keygen"), made});
        QCOMPARE(QByteArray::fromBase64(madeKey).size(), 32);
        // The other direction: the tool must read a key file written in this process and derive
        // the same public key.
        QCOMPARE(runTool({QStringLiteral("pubkey"), made}), madeKey);
        QVERIFY(packageSignInProcess({QStringLiteral("keygen"), made}).isEmpty()); // never over a key
        // The package stands where the key file belongs; its random bytes are no key, so there
        // must be no output.
        QVERIFY(packageSignInProcess({QStringLiteral("sign"), packageFile, packageFile}).isEmpty());
    }

    void init()
    {
        // Replacing the old directory deletes it with its files, so a package saved by one row
        // cannot make the next one pass.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    // Qt calls this after initTestCase(), so the signatures and keys are already there. The rows
    // with a key differ from "good signature" in what is served, announced or built in.
    void checks_data()
    {
        QTest::addColumn<QJsonObject>("members");   // beside "zipUrl"
        QTest::addColumn<QByteArray>("key");        // the build's public key
        QTest::addColumn<bool>("flipByte");         // serve a changed package
        QTest::addColumn<QString>("failedCheck");   // empty: accepted

        const QJsonValue hash = m_signed.value("zipSha256");
        const QJsonValue signature = m_signed.value("zipSignature");
        const QByteArray key = m_publisherKey;
        QString wrongHash = hash.toString();
        // Changing the first digit to "1" if it was "0", and to "0" otherwise, gives a different
        // digest that is still 64 hex digits. The row therefore reaches the comparison instead of
        // stopping at the format check.
        wrongHash[0] = wrongHash[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

        // Without a key both members are optional, and a package with neither is accepted.
        QTest::newRow("no members, no key") << QJsonObject() << QByteArray() << false << QString();
        QTest::newRow("matching hash, no key") << QJsonObject{{"zipSha256", hash}} << QByteArray() << false << QString();
        QTest::newRow("matching hash in capitals")
            << QJsonObject{{"zipSha256", hash.toString().toUpper()}} << QByteArray() << false << QString();
        QTest::newRow("wrong hash, no key") << QJsonObject{{"zipSha256", wrongHash}} << QByteArray() << false
                                            << QStringLiteral("does not match zipSha256");
        QTest::newRow("malformed hash: 63 digits")
            << QJsonObject{{"zipSha256", hash.toString().left(63)}} << QByteArray() << false
            << QStringLiteral("zipSha256 is not 64 hex digits");
        QTest::newRow("malformed hash: not hex")
            << QJsonObject{{"zipSha256", QString(64, QLatin1Char('g'))}} << QByteArray() << false
            << QStringLiteral("zipSha256 is not 64 hex digits");
        // A member of the wrong type is refused as malformed. It must not count as missing, which
        // the first row shows is accepted without a key.
        QTest::newRow("malformed hash: a number") << QJsonObject{{"zipSha256", 12}} << QByteArray() << false
                                                  << QStringLiteral("zipSha256 is not 64 hex digits");
        QTest::newRow("good signature") << QJsonObject{{"zipSha256", hash}, {"zipSignature", signature}} << key
                                        << false << QString();
        // The digest is right and the signature well formed, so only verification against the
        // publisher's key can refuse this row.
        QTest::newRow("signature by another key")
            << QJsonObject{{"zipSha256", hash}, {"zipSignature", m_signedByOther.value("zipSignature")}} << key
            << false << QStringLiteral("zipSignature does not verify");
        QTest::newRow("flipped byte in the package")
            << QJsonObject{{"zipSha256", hash}, {"zipSignature", signature}} << key << true
            << QStringLiteral("does not match zipSha256");
        // The text in angle brackets is a marker that checks() replaces with the digest of the
        // changed bytes. The hash then matches, and the signature alone must give the change away.
        QTest::newRow("hash of the changed package, original signature")
            << QJsonObject{{"zipSha256", "<hash of what is served>"}, {"zipSignature", signature}} << key << true
            << QStringLiteral("zipSignature does not verify");
        // A key in the build makes the signature compulsory: a matching hash is no longer enough.
        QTest::newRow("signature missing, key set") << QJsonObject{{"zipSha256", hash}} << key << false
                                                    << QStringLiteral("zipSignature missing");
        QTest::newRow("both missing, key set") << QJsonObject() << key << false
                                               << QStringLiteral("zipSha256 missing");
        QTest::newRow("signature not base64")
            << QJsonObject{{"zipSha256", hash}, {"zipSignature", "not*base64!"}} << key << false
            << QStringLiteral("zipSignature is not base64 of 64 bytes");
        // 63 bytes encode to 84 valid base64 characters, so only the decoded length is wrong, by
        // one byte.
        QTest::newRow("signature too short")
            << QJsonObject{{"zipSha256", hash}, {"zipSignature", QString::fromLatin1(QByteArray(63, 'a').toBase64())}}
            << key << false << QStringLiteral("zipSignature is not base64 of 64 bytes");
        // A key that cannot be used must refuse the package; treating it like an absent key would
        // switch the check off.
        QTest::newRow("broken key in the build")
            << QJsonObject{{"zipSha256", hash}, {"zipSignature", signature}} << QByteArray("abc") << false
            << QStringLiteral("package key is not base64 of 32 bytes");
    }

    void checks()
    {
        QFETCH(QJsonObject, members);
        QFETCH(QByteArray, key);
        QFETCH(bool, flipByte);
        QFETCH(QString, failedCheck);

        // The copy shares its data with m_package until the write below detaches it, so the other
        // rows still see the original package.
        QByteArray served = m_package;
        if (flipByte)
            served[123456] = char(served[123456] ^ 0x01);
        // toString() gives an empty string for a missing member or a number, so those rows pass by
        // here unchanged.
        if (members.value("zipSha256").toString() == QLatin1String("<hash of what is served>")) {
            members.insert("zipSha256", QString::fromLatin1(
                QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex()));
        }
        members.insert("zipUrl", m_server.url(kPackagePath));
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply(QJsonDocument(members).toJson())));
        QVERIFY(m_server.setRoute(kPackagePath, bytesReply(served)));
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir->path());
        settings.packagePublicKey = key;
        velmor::worker::setWorkerSettingsForTesting(settings);

        WorkerProbe worker(m_dir->path());
        MessageLog log(&worker);
        // This call has to come first: DownloadFile() receives only the address, so the expected
        // digest and signature reach it through the worker object.
        const QString url = worker.GetDownloadUrl();
        QCOMPARE(url, m_server.url(kPackagePath));
        const bool saved = worker.DownloadFile(url);

        const QList<WorkerMessage> failures = log.failures();
        if (failedCheck.isEmpty()) {
            QVERIFY(saved);
            QCOMPARE(failures.size(), 0);
        } else {
            QVERIFY(!saved);
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures[0].id, 1002);
            QCOMPARE(failures[0].message(), kCheckFailed);
            // The window's text is the same for each failed check; only the error detail shows
            // that the intended check refused the package and not another one.
            QVERIFY2(failures[0].error().contains(failedCheck), qPrintable(failures[0].error()));
            QCOMPARE(log.messages.last().code(), -1); // after the last progress report
        }
    }

    // A package that fails the check ends the run before extraction:
    // nothing lands in the install directory and no event is sent.
    void failedCheckTouchesNothing()
    {
        // Hash and package agree and the members are well formed, but the signature was made with
        // the other key, so the run gets as far as verification.
        QJsonObject members{{"zipUrl", m_server.url(kPackagePath)},
                            {"zipSha256", m_signedByOther.value("zipSha256")},
                            {"zipSignature", m_signedByOther.value("zipSignature")}};
        QVERIFY(m_server.setRoute(kUpdatePath, jsonReply(QJsonDocument(members).toJson())));
        QVERIFY(m_server.setRoute(kPackagePath, bytesReply(m_package)));
        velmor::worker::WorkerSettings settings = settingsFor(m_server, m_dir->path());
        settings.packagePublicKey = m_publisherKey;
        velmor::worker::setWorkerSettingsForTesting(settings);
        // Forgets the requests of earlier tests, so the count at the end concerns this run alone.
        QVERIFY(m_server.clearRequests());

        QTemporaryDir install;
        KqInstallThread worker(install.path() + QStringLiteral("/velmor/"));
        MessageLog log(&worker);
        worker.start();
        QVERIFY(worker.wait(60000));
        // This thread runs no event loop while it waits, so whatever the worker's thread queued
        // for it is delivered here, before the log is read.
        QCoreApplication::processEvents();

        QVERIFY(!log.messages.isEmpty());
        QCOMPARE(log.messages.last().id, 1002);
        QCOMPARE(log.messages.last().message(), kCheckFailed);
        QCOMPARE(log.withId(1003).size(), 0);
        QCOMPARE(log.withId(1004).size(), 0);
        // The worker was given the subfolder "velmor/", which does not exist yet. An empty parent
        // shows that not even that folder was created.
        QCOMPARE(QDir(install.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(m_server.requests(QStringLiteral("/api/v1/orvane_pc/openapi/event_invoke")).size(), 0);
    }

private:
    HttpsTestServer m_server;
    QTemporaryDir m_keys;
    QScopedPointer<QTemporaryDir> m_dir;
    // The package as signed; a test that needs other bytes changes a copy.
    QByteArray m_package;
    QByteArray m_publisherKey;
    QByteArray m_otherKey;
    QJsonObject m_signed;
    QJsonObject m_signedByOther;
};

QTEST_GUILESS_MAIN(IntegrityTest)
#include "tst_integrity.moc"
