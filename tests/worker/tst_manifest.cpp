// The release manifest read strictly, its signature, the order of release
// versions, and the parts of an answer with several byte ranges.
#include "byteranges.h"
#include "releasemanifest.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <openssl/evp.h>

using namespace velmor::differential;

namespace {

// Checks the parsing and bookkeeping code of the differential update on data built in memory, with
// no server or files. goodManifest() makes a valid manifest, with() changes one member of it, and
// parseReleaseManifest() must take the first and refuse the others. The remaining tests cover
// version order, the manifest's signature, joining and tracking byte spans, and the multipart
// parser, which is fed in pieces. The test class has no fields, so its tests do not depend on each
// other.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A consistent manifest: two files, a folder, then the directory.
QJsonObject goodManifest()
{
    // A name ending in "/" is a folder and gets crc32 0; a file gets a fixed number. There is no
    // package behind these values, so only their form and their agreement with each other matter.
    const auto entry = [](const char *name, qint64 offset, qint64 length, qint64 size, const QByteArray &content) {
        return QJsonObject{{"name", name}, {"offset", offset}, {"length", length}, {"size", size},
                           {"crc32", name[QByteArray(name).size() - 1] == '/' ? 0 : 305419896},
                           {"sha256", hexOf(content)}};
    };
    // The ranges fill the package without gaps: entries at 0 to 400, 400 to 450 and 450 to 900,
    // then the directory from 900 to 1000, which is the package size. Changing one number breaks
    // this, and several rows below rely on that.
    return QJsonObject{
        {"format", 1},
        {"version", "2.3.10"},
        {"package", QJsonObject{{"name", "velmor-client-2.3.10.zip"}, {"size", 1000}, {"sha256", hexOf("p")}}},
        {"centralDirectory", QJsonObject{{"offset", 900}, {"size", 100}, {"sha256", hexOf("d")}}},
        {"entries", QJsonArray{entry("bin/a.exe", 0, 400, 600, "a"), entry("bin/", 400, 50, 0, ""),
                               entry("data/b.pak", 450, 450, 450, "b")}}};
}

QByteArray bytesOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Sets a member along a path of object names ("package/size"); an
// undefined value removes it.
QJsonObject with(QJsonObject object, const QStringList &path, const QJsonValue &value)
{
    // The end of the path: the member is set or removed here, and each caller up the path puts the
    // changed object back.
    if (path.size() == 1) {
        if (value.isUndefined())
            object.remove(path.first());
        else
            object.insert(path.first(), value);
        return object;
    }
    // In "entries" the second path part is an index. For {"entries", "2", "offset"} the call goes
    // on with entry 2 and the path {"offset"}. The JSON values are copies, so the changed entry
    // and the array must both be stored again.
    if (path.first() == QLatin1String("entries")) {
        QJsonArray entries = object.value("entries").toArray();
        const int index = path.at(1).toInt();
        entries[index] = with(entries.at(index).toObject(), path.mid(2), value);
        object.insert("entries", entries);
        return object;
    }
    object.insert(path.first(), with(object.value(path.first()).toObject(), path.mid(1), value));
    return object;
}

} // namespace

class ManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void readsAConsistentManifest()
    {
        QString error;
        const auto manifest = parseReleaseManifest(bytesOf(goodManifest()), &error);
        // The result converts to false on failure, and the parser's reason is then printed.
        QVERIFY2(manifest, qPrintable(error));
        QCOMPARE(manifest->version.text(), QStringLiteral("2.3.10"));
        QCOMPARE(manifest->packageSize, qint64(1000));
        QCOMPARE(manifest->directoryOffset, qint64(900));
        QCOMPARE(int(manifest->entries.size()), 3);
        QCOMPARE(manifest->entries[0].name, QStringLiteral("bin/a.exe"));
        QCOMPARE(manifest->entries[0].crc32, quint32(305419896));
        // The parsed digest is the 32 raw bytes, not the hex text of the manifest.
        QCOMPARE(manifest->entries[2].sha256, QCryptographicHash::hash("b", QCryptographicHash::Sha256));
        QVERIFY(manifest->entries[1].isFolder());
    }

    void refusesEveryFault_data()
    {
        // Each row made with with() has a single change from the valid manifest, so a refusal can
        // come only from that change. There is no column for the result, since all rows must be
        // refused.
        QTest::addColumn<QByteArray>("bytes");
        const QJsonObject good = goodManifest();
        const auto row = [](const char *name, const QJsonObject &object) { QTest::newRow(name) << bytesOf(object); };
        QTest::newRow("not json") << QByteArray("{\"format\": 1,");
        QTest::newRow("an array") << QByteArray("[]");
        row("unknown member", with(good, {"extra"}, 1));
        row("missing member", with(good, {"entries"}, QJsonValue::Undefined));
        row("format 2", with(good, {"format"}, 2));
        row("format as text", with(good, {"format"}, "1"));
        row("version with a letter", with(good, {"version"}, "2.3a"));
        // "2.03" would be a second spelling of 2.3, so a leading zero is not accepted.
        row("version with a leading zero", with(good, {"version"}, "2.03"));
        row("version with nine parts", with(good, {"version"}, "1.2.3.4.5.6.7.8.9"));
        // This is 2^31, one more than 2147483647, which ordersVersions() uses as a valid part.
        row("version too big", with(good, {"version"}, "2147483648"));
        row("version empty part", with(good, {"version"}, "2..3"));
        row("version as number", with(good, {"version"}, 2));
        row("negative size", with(good, {"package", "size"}, -1));
        row("fractional size", with(good, {"package", "size"}, 1000.5));
        row("upper-case digest", with(good, {"package", "sha256"}, hexOf("p").toUpper()));
        row("short digest", with(good, {"package", "sha256"}, hexOf("p").left(63)));
        row("package name with a folder", with(good, {"package", "name"}, "../x.zip"));
        row("unknown package member", with(good, {"package", "url"}, "x"));
        // 900 + 99 is 999, one byte short of the package size of 1000.
        row("directory not at the end", with(good, {"centralDirectory", "size"}, 99));
        row("entry not an object", with(good, {"entries"}, QJsonArray{1}));
        row("entry member missing", with(good, {"entries", "0", "crc32"}, QJsonValue::Undefined));
        row("entry member unknown", with(good, {"entries", "0", "mode"}, 0));
        // 2^32 is the first value that no longer fits in 32 bits; it must be refused, not cut down
        // to 0.
        row("crc32 beyond 32 bits", with(good, {"entries", "0", "crc32"}, 4294967296.0));
        // Entry 1 ends at 450, so a start at 449 shares one byte with it. The entry still ends
        // before the directory, which leaves the overlap as the only fault.
        row("entries overlap", with(good, {"entries", "2", "offset"}, 449));
        // 450 + 451 is 901, one byte past the directory's start at 900.
        row("entry into the directory", with(good, {"entries", "2", "length"}, 451));
        row("name twice", with(good, {"entries", "2", "name"}, "bin/a.exe"));
        row("empty name", with(good, {"entries", "0", "name"}, ""));
        row("folder with content", with(good, {"entries", "1", "size"}, 3));
        // The length counts more than content: the valid folder has size 0 and length 50. A length
        // of 0 is therefore wrong for an entry.
        row("entry without bytes", with(good, {"entries", "0", "length"}, 0));
    }
    void refusesEveryFault()
    {
        QFETCH(QByteArray, bytes);
        QString error;
        QVERIFY(!parseReleaseManifest(bytes, &error));
        // A refusal must also give a reason, or the caller would have nothing to report.
        QVERIFY(!error.isEmpty());
    }

    void ordersVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // As text "10" sorts before "9"; compared as numbers, 10 is the newer one.
        QTest::newRow("numeric, not text") << "2.3.10" << "2.3.9" << 1;
        QTest::newRow("missing part is 0") << "2.3" << "2.3.0" << 0;
        QTest::newRow("shorter older") << "2.3" << "2.3.1" << -1;
        QTest::newRow("major wins") << "3" << "2.99.99" << 1;
        // The first part decides, although the other version has a further part. The values lie at
        // the upper end of the range.
        QTest::newRow("largest part") << "2147483647" << "2147483646.9" << 1;
    }
    void ordersVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // The parse results are dereferenced unchecked, so each row needs two valid versions.
        // Swapping the sides must turn the sign around, and equal versions give 0 both ways.
        QCOMPARE(ReleaseVersion::parse(a)->compare(*ReleaseVersion::parse(b)), order);
        QCOMPARE(ReleaseVersion::parse(b)->compare(*ReleaseVersion::parse(a)), -order);
    }

    void checksTheSignature()
    {
        EVP_PKEY *key = nullptr;
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        QVERIFY(EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key) == 1);
        EVP_PKEY_CTX_free(context);
        QByteArray publicKey(32, 0);
        size_t length = 32;
        QVERIFY(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(publicKey.data()), &length) == 1);
        const QByteArray manifest = bytesOf(goodManifest());
        // Signs the SHA-256 digest of the manifest, not the manifest itself, and gives the
        // signature as base64. The key is captured as a pointer, so it must not be freed before
        // the last call.
        const auto sign = [key](const QByteArray &bytes) {
            const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            QByteArray signature(64, 0);
            size_t size = 64;
            EVP_MD_CTX *md = EVP_MD_CTX_new();
            // Ed25519 takes no separate digest type, hence the null argument, and OpenSSL signs
            // with it only in one call, without update steps.
            EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
            EVP_DigestSign(md, reinterpret_cast<unsigned char *>(signature.data()), &size,
                           reinterpret_cast<const unsigned char *>(digest.constData()), std::size_t(digest.size()));
            EVP_MD_CTX_free(md);
            return QString::fromLatin1(signature.toBase64());
        };
        const QByteArray keyText = publicKey.toBase64();
        // An empty result means accepted; otherwise the text says what is wrong.
        QVERIFY(checkManifestSignature(manifest, sign(manifest), keyText).isEmpty());
        // The added space leaves the JSON's meaning alone but changes its bytes, and the signature
        // covers the bytes.
        QVERIFY(!checkManifestSignature(manifest + ' ', sign(manifest), keyText).isEmpty());
        QVERIFY(!checkManifestSignature(manifest, QString(), keyText).isEmpty());
        QVERIFY(!checkManifestSignature(manifest, QStringLiteral("not base64!"), keyText).isEmpty());
        QVERIFY(checkManifestSignature(manifest, QString(), QByteArray()).isEmpty()); // no key built in
        EVP_PKEY_free(key);
    }

    void coalescesSpans()
    {
        // Spans are given out of order and exclude their end. {5, 7} lies inside {0, 100}, the gap
        // from 100 to 110 is just the 10 allowed, and {200, 250} touches its neighbour, so these
        // become {0, 250}. The gap up to 500 is too wide.
        const std::vector<ByteSpan> joined = coalesceSpans({{500, 600}, {0, 100}, {110, 200}, {200, 250}, {5, 7}}, 10);
        QCOMPARE(joined, (std::vector<ByteSpan>{{0, 250}, {500, 600}}));
        // HTTP ranges include their last byte, so {0, 250} is written as 0-249.
        QCOMPARE(rangeHeader(joined), QByteArray("bytes=0-249,500-599"));
        // A gap of 11 is one more than allowed, and the spans stay apart.
        QCOMPARE(coalesceSpans({{0, 100}, {111, 200}}, 10).size(), std::size_t(2));
    }

    void coversBytes()
    {
        ByteCoverage coverage;
        coverage.add(10, 20);
        coverage.add(30, 40);
        coverage.add(18, 31); // joins both
        coverage.add(50, 60);
        // After the joins the covered spans are {10, 40} and {50, 60}; what is left of {0, 100}
        // comes back in order.
        QCOMPARE(coverage.missing({0, 100}), (std::vector<ByteSpan>{{0, 10}, {40, 50}, {60, 100}}));
        QCOMPARE(coverage.missing({12, 38}), std::vector<ByteSpan>{});
        // The result is cut to the span asked for: 55 to 60 is covered, and nothing beyond 65 is
        // reported.
        QCOMPARE(coverage.missing({55, 65}), (std::vector<ByteSpan>{{60, 65}}));
    }

    void readsTheBoundary()
    {
        QCOMPARE(multipartBoundary("multipart/byteranges; boundary=00000000000000000001"),
                 QByteArray("00000000000000000001"));
        // The media type is matched without regard to case, and the quotes are removed while the
        // space between them stays.
        QCOMPARE(multipartBoundary("Multipart/ByteRanges;boundary=\"a b\""), QByteArray("a b"));
        QCOMPARE(multipartBoundary("application/zip"), QByteArray());
        QCOMPARE(multipartBoundary("multipart/byteranges"), QByteArray());
    }

    // Every answer is fed in pieces of every size from 1 byte up, so that
    // a line end or a delimiter split anywhere is met.
    void parsesMultipartAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        // The first part's content is the four bytes CR LF LF CR, directly before the line end
        // that belongs to the delimiter. A parser that takes line ends in the content for its own
        // would lose bytes here. The second part has its header name in lower case.
        const QByteArray crlf = "preamble text\r\n--B\r\nContent-Type: application/zip\r\nContent-Range: bytes 2-5/20\r\n"
                                "\r\n\r\n\n\r\r\n--B\r\ncontent-range: bytes 10-12/20\r\n\r\nxyz\r\n--B--\r\n";
        const QByteArray lf = "preamble text\n--B\nContent-Type: application/zip\nContent-Range: bytes 2-5/20\n\n"
                              "\r\n\n\r\n--B\ncontent-range: bytes 10-12/20\n\nxyz\n--B--\n";
        QTest::newRow("CRLF") << crlf << true;
        QTest::newRow("LF") << lf << true;
        QTest::newRow("no Content-Range") << QByteArray("--B\r\n\r\nab\r\n--B--\r\n") << false;
        // The range names a file of 21 bytes, but the parser is created for one of 20.
        QTest::newRow("other file length") << QByteArray("--B\r\nContent-Range: bytes 0-1/21\r\n\r\nab\r\n--B--\r\n")
                                           << false;
        // The range 0-1 announces two bytes and three follow, so the delimiter is not where it
        // should be.
        QTest::newRow("part longer than its range")
            << QByteArray("--B\r\nContent-Range: bytes 0-1/20\r\n\r\nabc\r\n--B--\r\n") << false;
        QTest::newRow("header without colon") << QByteArray("--B\r\nnonsense\r\n\r\n") << false;
    }
    void parsesMultipartAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        // Piece size 1 splits every line end and delimiter, and the largest size feeds the whole
        // body at once. Each size gets a new parser, since a parser keeps its state between calls.
        for (int piece = 1; piece <= body.size(); ++piece) {
            MultipartByteRanges parser("B", 20);
            // The dots mark bytes that no part has written, so a misplaced write shows in the
            // comparison below.
            QByteArray file(20, '.');
            bool ok = true;
            for (int at = 0; at < body.size() && ok; at += piece) {
                ok = parser.feed(body.constData() + at, qMin(piece, body.size() - at),
                                 [&file](qint64 position, const char *data, qint64 size) {
                                     // Refuses a position outside the 20 bytes; replace() could
                                     // otherwise make the array longer and hide the mistake.
                                     if (position < 0 || position + size > file.size())
                                         return false;
                                     file.replace(int(position), int(size), QByteArray(data, int(size)));
                                     return true;
                                 });
            }
            if (!valid) {
                // A bad answer may be refused while it is fed or may simply never reach a proper
                // end; either counts.
                QVERIFY2(!ok || !parser.finished(), qPrintable(QString::number(piece)));
                continue;
            }
            QVERIFY2(ok && parser.finished(), parser.error().constData());
            // Bytes 2 to 5 hold the first part and 10 to 12 the second; the other 13 are still
            // dots.
            QCOMPARE(file, QByteArray("..\r\n\n\r....xyz......."));
        }
    }
};

QTEST_GUILESS_MAIN(ManifestTest)
#include "tst_manifest.moc"
