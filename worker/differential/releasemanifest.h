// The release manifest the publishing tool writes beside each package
// ("zipManifest"): the release's version, the package's size and digest,
// where its central directory lies, and for every entry the span of its
// bytes in the package and the digest of its content. It lets an update
// fetch only the entries that changed. Read strictly: a manifest with an
// unknown, missing or mistyped member, or one that contradicts itself, is
// refused whole.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velmor {
namespace differential {

// Dotted decimal numbers ("2.3.10"): 1 to 8 components, each 0..2^31-1,
// without sign or leading zeros. Compared component by component, a
// missing component counting as 0.
class ReleaseVersion
{
public:
    static std::optional<ReleaseVersion> parse(const QString &text);
    // < 0, 0, > 0 as this release is older, the same or newer than other.
    int compare(const ReleaseVersion &other) const;
    QString text() const { return m_text; }

private:
    std::vector<quint32> m_parts;
    QString m_text;
};

struct ManifestEntry
{
    QString name;       // as stored in the package, "/" separators
    qint64 offset = 0;  // its local header's first byte in the package
    qint64 length = 0;  // through the end of its data (and data descriptor)
    qint64 size = 0;    // uncompressed
    quint32 crc32 = 0;
    QByteArray sha256;  // 32 bytes, of the uncompressed content
    bool isFolder() const { return name.endsWith(QLatin1Char('/')); }
};

struct ReleaseManifest
{
    ReleaseVersion version;
    QString packageName;
    qint64 packageSize = 0;
    QByteArray packageSha256; // 32 bytes
    qint64 directoryOffset = 0; // the central directory through the end of the package
    qint64 directorySize = 0;
    QByteArray directorySha256;
    std::vector<ManifestEntry> entries;
};

// The manifest in bytes, or nothing with *error saying what is wrong.
std::optional<ReleaseManifest> parseReleaseManifest(const QByteArray &bytes, QString *error);

// The manifest's signature ("zipManifestSignature": base64 of an Ed25519
// signature over the SHA-256 of the manifest's bytes) against the
// publisher key built in (base64; empty: none). Empty when it passes. With
// a key the signature is required; without one there is nothing to check
// it against, and the manifest is trusted as far as the update information
// that named it.
QString checkManifestSignature(const QByteArray &manifest, const QString &signature,
                               const QByteArray &publicKeyBase64);

} // namespace differential
} // namespace velmor
