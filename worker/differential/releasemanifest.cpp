/*
 * Turns the JSON bytes of a release manifest into a checked ReleaseManifest, compares dotted
 * versions, and checks the manifest's signature. Parsing runs from the top-level members through
 * the package and the central directory to the entries, and ends with a check of how the entries'
 * byte spans lie in the package. One Reader is passed along and remembers the first fault; its
 * getters return a placeholder on failure, so values count only while ok() holds. The signature
 * check is a separate call on the raw bytes, which the differential step makes before it parses
 * them.
 */
#include "releasemanifest.h"

#include "packagecheck.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velmor {
namespace differential {

namespace {

constexpr int kFormat = 1;
constexpr int kMaxVersionParts = 8;
// Numbers come out of the JSON as doubles, and up to this limit every whole number has an exact
// double. It also bounds the sums below: an offset plus a length is at most 2^54, far from
// overflowing qint64.
constexpr double kLargestExact = 9007199254740992.0; // 2^53

// Fails the whole read at the first fault, with what was wrong.
class Reader
{
public:
    explicit Reader(QString *error) : m_error(error) {}

    // Later faults are often only consequences of the first, so they do not replace its message.
    // The constant false lets a caller write "return fail(...)".
    bool fail(const QString &what)
    {
        if (m_ok && m_error != nullptr)
            *m_error = what;
        m_ok = false;
        return false;
    }
    bool ok() const { return m_ok; }

    // Exactly these members, no more, no fewer.
    bool members(const QJsonObject &object, const QStringList &names, const QString &where)
    {
        // Equal counts together with every expected name present leave no room for an extra
        // member. A misspelt member passes the count and is caught by the loop.
        if (object.size() != names.size())
            return fail(QStringLiteral("%1: expected the members %2").arg(where, names.join(QLatin1Char(','))));
        for (const QString &name : names) {
            if (!object.contains(name))
                return fail(QStringLiteral("%1: member \"%2\" missing").arg(where, name));
        }
        return true;
    }

    // 12 is accepted; 12.5, -1 and the string "12" are refused. The 0 returned on failure looks
    // like a real 0, so callers must ask ok() before they rely on it.
    qint64 number(const QJsonObject &object, const QString &name, const QString &where, double max = kLargestExact)
    {
        const QJsonValue value = object.value(name);
        const double d = value.toDouble(-1);
        if (!value.isDouble() || d < 0 || d > max || std::floor(d) != d) {
            fail(QStringLiteral("%1: \"%2\" is not a whole number from 0 to %3").arg(where, name).arg(qint64(max)));
            return 0;
        }
        return qint64(d);
    }

    QString text(const QJsonObject &object, const QString &name, const QString &where)
    {
        const QJsonValue value = object.value(name);
        if (!value.isString()) {
            fail(QStringLiteral("%1: \"%2\" is not a string").arg(where, name));
            return QString();
        }
        return value.toString();
    }

    QByteArray digest(const QJsonObject &object, const QString &name, const QString &where)
    {
        const QString hex = text(object, name, where);
        // Checked before decoding because fromHex skips characters that are not hex digits and
        // would give a shorter digest without complaint. What passes decodes to exactly 32 bytes.
        // When the member is not a string, text() has already recorded that fault and it stays the
        // one reported.
        const bool lowerHex = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](QChar c) {
                                  return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                         || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
                              });
        if (!lowerHex) {
            fail(QStringLiteral("%1: \"%2\" is not 64 lower-case hex digits").arg(where, name));
            return QByteArray();
        }
        return QByteArray::fromHex(hex.toLatin1());
    }

    // Gives an empty object on failure, so callers test ok() before they read members from it.
    QJsonObject object(const QJsonObject &parent, const QString &name)
    {
        const QJsonValue value = parent.value(name);
        if (!value.isObject())
            fail(QStringLiteral("\"%1\" is not an object").arg(name));
        return value.toObject();
    }

private:
    QString *m_error;
    bool m_ok = true;
};

// The differential step appends this name to the package directory to form the path it creates, so
// a separator or ".." would lead to another folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// After a fault the entry comes back partly filled; the caller drops it when ok() is false.
ManifestEntry readEntry(Reader &reader, const QJsonValue &value, int index)
{
    ManifestEntry entry;
    const QString where = QStringLiteral("entry %1").arg(index);
    if (!value.isObject()) {
        reader.fail(where + QStringLiteral(" is not an object"));
        return entry;
    }
    const QJsonObject object = value.toObject();
    if (!reader.members(object, {QStringLiteral("name"), QStringLiteral("offset"), QStringLiteral("length"),
                                 QStringLiteral("size"), QStringLiteral("crc32"), QStringLiteral("sha256")},
                        where))
        return entry;
    entry.name = reader.text(object, QStringLiteral("name"), where);
    entry.offset = reader.number(object, QStringLiteral("offset"), where);
    entry.length = reader.number(object, QStringLiteral("length"), where);
    entry.size = reader.number(object, QStringLiteral("size"), where);
    // The upper limit is 2^32 - 1, so the narrowing loses nothing.
    entry.crc32 = quint32(reader.number(object, QStringLiteral("crc32"), where, 4294967295.0));
    entry.sha256 = reader.digest(object, QStringLiteral("sha256"), where);
    if (reader.ok() && (entry.name.isEmpty() || entry.name.contains(QChar(0))))
        reader.fail(where + QStringLiteral(": empty name"));
    // length counts the bytes in the package, size those of the installed file, so an empty file
    // may have size 0 but not length 0. A zero length would also become an empty span, which a
    // range request cannot express.
    if (reader.ok() && entry.length == 0)
        reader.fail(where + QStringLiteral(": no bytes in the package"));
    if (reader.ok() && entry.isFolder()
        && (entry.size != 0 || entry.crc32 != 0
            || entry.sha256 != QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256)))
        reader.fail(where + QStringLiteral(": a folder with content"));
    return entry;
}

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > kMaxVersionParts)
        return std::nullopt;
    ReleaseVersion version;
    for (const QString &part : parts) {
        // Ten digits are enough for 2147483647 and keep toLongLong from overflowing; 9999999999
        // gets through here and fails the limit below. An empty part, as in "1..2" or an empty
        // text, is refused.
        const bool digits = !part.isEmpty() && part.size() <= 10 && std::all_of(part.begin(), part.end(), [](QChar c) {
                                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                            });
        // A leading zero is refused, so each number has one spelling: "1.0" parses, "1.02" does
        // not.
        if (!digits || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        const qint64 value = part.toLongLong();
        if (value > 2147483647)
            return std::nullopt;
        version.m_parts.push_back(quint32(value));
    }
    version.m_text = text;
    return version;
}

// Parts compare as numbers from the left and a missing part counts as 0: "1.10" is newer than
// "1.9", and "1.2" equals "1.2.0".
int ReleaseVersion::compare(const ReleaseVersion &other) const
{
    const std::size_t count = std::max(m_parts.size(), other.m_parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        const quint32 mine = i < m_parts.size() ? m_parts[i] : 0;
        const quint32 theirs = i < other.m_parts.size() ? other.m_parts[i] : 0;
        if (mine != theirs)
            return mine < theirs ? -1 : 1;
    }
    return 0;
}

std::optional<ReleaseManifest> parseReleaseManifest(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error != nullptr)
            *error = QStringLiteral("not a JSON object: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    Reader reader(error);
    const QJsonObject root = document.object();
    ReleaseManifest manifest;
    if (!reader.members(root, {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("package"),
                               QStringLiteral("centralDirectory"), QStringLiteral("entries")},
                        QStringLiteral("manifest")))
        return std::nullopt;
    if (reader.number(root, QStringLiteral("format"), QStringLiteral("manifest")) != kFormat && reader.ok())
        reader.fail(QStringLiteral("format is not %1").arg(kFormat));
    const QString versionText = reader.text(root, QStringLiteral("version"), QStringLiteral("manifest"));
    const std::optional<ReleaseVersion> version = ReleaseVersion::parse(versionText);
    if (reader.ok() && !version)
        reader.fail(QStringLiteral("version \"%1\" is not dotted decimal numbers").arg(versionText));
    // The dereference below relies on this return: an empty version has always recorded a fault by
    // now.
    if (!reader.ok())
        return std::nullopt;
    manifest.version = *version;

    const QJsonObject package = reader.object(root, QStringLiteral("package"));
    if (reader.ok() && reader.members(package, {QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("sha256")},
                                      QStringLiteral("package"))) {
        manifest.packageName = reader.text(package, QStringLiteral("name"), QStringLiteral("package"));
        manifest.packageSize = reader.number(package, QStringLiteral("size"), QStringLiteral("package"));
        manifest.packageSha256 = reader.digest(package, QStringLiteral("sha256"), QStringLiteral("package"));
        if (reader.ok() && !isPlainFileName(manifest.packageName))
            reader.fail(QStringLiteral("package: name is not a file name"));
    }
    const QJsonObject directory = reader.object(root, QStringLiteral("centralDirectory"));
    const QString directoryWhere = QStringLiteral("centralDirectory");
    if (reader.ok() && reader.members(directory, {QStringLiteral("offset"), QStringLiteral("size"), QStringLiteral("sha256")},
                                      directoryWhere)) {
        // Comes after the package because the check below needs packageSize: in a package of 10000
        // bytes, a directory of 100 bytes must start at 9900.
        manifest.directoryOffset = reader.number(directory, QStringLiteral("offset"), directoryWhere);
        manifest.directorySize = reader.number(directory, QStringLiteral("size"), directoryWhere);
        manifest.directorySha256 = reader.digest(directory, QStringLiteral("sha256"), directoryWhere);
        // At least an end record (22 bytes), ending where the package ends.
        if (reader.ok() && (manifest.directorySize < 22
                            || manifest.directoryOffset + manifest.directorySize != manifest.packageSize))
            reader.fail(QStringLiteral("centralDirectory does not end the package"));
    }
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (reader.ok() && !entries.isArray())
        reader.fail(QStringLiteral("\"entries\" is not an array"));
    if (!reader.ok())
        return std::nullopt;

    const QJsonArray list = entries.toArray();
    manifest.entries.reserve(std::size_t(list.size()));
    QSet<QString> names;
    // Entries keep their order in the JSON. unchangedEntries and ReleaseUpdate::kept refer to them
    // by this index, so none may be skipped or moved.
    for (int i = 0; i < list.size() && reader.ok(); ++i) {
        ManifestEntry entry = readEntry(reader, list.at(i), i);
        if (!reader.ok())
            break;
        if (names.contains(entry.name)) {
            reader.fail(QStringLiteral("entry %1: \"%2\" named twice").arg(i).arg(entry.name));
            break;
        }
        names.insert(entry.name);
        manifest.entries.push_back(std::move(entry));
    }
    if (!reader.ok())
        return std::nullopt;

    // Spans inside the package before its central directory, none
    // overlapping another.
    std::vector<std::pair<qint64, qint64>> spans;
    // The spans are sorted as a copy, which leaves the entries' own order alone.
    spans.reserve(manifest.entries.size());
    for (const ManifestEntry &entry : manifest.entries) {
        if (entry.offset + entry.length > manifest.directoryOffset) {
            reader.fail(QStringLiteral("entry \"%1\" lies beyond the central directory's start").arg(entry.name));
            return std::nullopt;
        }
        spans.emplace_back(entry.offset, entry.offset + entry.length);
    }
    std::sort(spans.begin(), spans.end());
    // Once sorted by start, any overlap shows up between some pair of neighbours, so one pass is
    // enough. With 0-100, 100-250 and 240-300 the first two only touch and pass, while 240 < 250
    // is reported as an overlap at byte 240. Gaps between entries are allowed.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            reader.fail(QStringLiteral("two entries overlap at byte %1").arg(spans[i].first));
            return std::nullopt;
        }
    }
    return manifest;
}

// Returns an empty string on success and otherwise the reason, which the differential step treats
// as a stop and not as a fallback to the full download.
QString checkManifestSignature(const QByteArray &manifest, const QString &signature,
                               const QByteArray &publicKeyBase64)
{
    // Without a configured publisher key the check is skipped; with one, a signature is mandatory.
    if (publicKeyBase64.isEmpty())
        return QString();
    if (signature.isEmpty())
        return QStringLiteral("the release manifest is not signed (zipManifestSignature)");
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64);
    // Strict decoding: a stray character, even a line break at the end, makes the result false
    // instead of being skipped.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature covers the 32-byte SHA-256 digest, not the manifest text itself, so the
    // signing side must sign the same digest. It is taken over the bytes as received; the same
    // JSON with other spacing would not verify.
    const QByteArray digest = QCryptographicHash::hash(manifest, QCryptographicHash::Sha256);
    if (!decoded || decoded.decoded.size() != 64 || !worker::verifyEd25519(key, digest, decoded.decoded))
        return QStringLiteral("the release manifest's signature does not verify with the publisher key");
    return QString();
}

} // namespace differential
} // namespace velmor
