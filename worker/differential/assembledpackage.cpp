/*
 * Checks a package file against its release manifest in two separate steps, each returning an
 * empty string on success and a message otherwise. checkDirectoryBytes hashes the central
 * directory's raw bytes without parsing them. checkAssembledPackage opens the file as a ZIP
 * archive, compares each directory header with the manifest entry at the same index, and unpacks
 * the entries not marked as kept to compare their SHA-256.
 */
#include "assembledpackage.h"

#include "zipcontainer.h"

#include <openssl/evp.h>

#include <memory>

namespace velmor {
namespace differential {

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns null if the context cannot be made or initialised, so callers need to test only for
// null.
Digest newDigest()
{
    Digest context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

// An empty array means failure; it differs from any real SHA-256, which has 32 bytes.
QByteArray finish(EVP_MD_CTX *context)
{
    unsigned char out[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, out, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

// The SHA-256 of entry index's content, read and inflated through the
// reader (which checks its size and CRC-32 on the way).
QByteArray contentDigest(unzip::ZipDirectory &directory, std::uint32_t index, std::vector<unsigned char> &buffer)
{
    Digest context = newDigest();
    if (!context || unzip::GoToEntry(directory, index) != unzip::ZE_OK)
        return QByteArray();
    unzip::LocalHeaderInfo local;
    if (unzip::CheckLocalHeader(directory, &local) != unzip::ZE_OK
        || unzip::OpenEntryData(directory, nullptr) != unzip::ZE_OK)
        return QByteArray();
    bool end = false;
    bool ok = true;
    // Only the end flag or an error stops the loop; a read of 0 bytes does not. A negative count
    // is caught before it could be converted to a size, and both ways out pass through
    // CloseEntryData.
    while (ok && !end) {
        const int got = unzip::ReadEntryData(directory, buffer.data(), std::uint32_t(buffer.size()), &end);
        ok = got >= 0 && EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got)) == 1;
    }
    unzip::CloseEntryData(directory);
    return ok ? finish(context.get()) : QByteArray();
}

} // namespace

QString checkDirectoryBytes(platform::FileHandle file, const ReleaseManifest &manifest)
{
    Digest context = newDigest();
    std::vector<unsigned char> buffer(1024 * 1024);
    qint64 at = manifest.directoryOffset;
    const qint64 end = manifest.directoryOffset + manifest.directorySize;
    while (context && at < end) {
        std::uint32_t got = 0;
        const auto want = std::uint32_t(qMin<qint64>(end - at, qint64(buffer.size())));
        // A short read is fine, since at moves on by what arrived, but a read of 0 bytes would
        // repeat forever and counts as a failure.
        if (!platform::readFileAt(file, std::uint64_t(at), buffer.data(), want, &got) || got == 0)
            return QStringLiteral("the central directory cannot be read back");
        EVP_DigestUpdate(context.get(), buffer.data(), got);
        at += got;
    }
    if (!context || finish(context.get()) != manifest.directorySha256)
        return QStringLiteral("the package's central directory is not the manifest's");
    return QString();
}

// kept is indexed by directory position and needs an element for each manifest entry. The handle
// stays the caller's to close. Opening also checks the layout, which skips entries whose local
// header does not check, so the unfetched bytes of kept entries need not stop it.
QString checkAssembledPackage(platform::FileHandle file, const ReleaseManifest &manifest,
                              const std::vector<bool> &kept)
{
    std::unique_ptr<unzip::ZipDirectory> directory;
    if (unzip::OpenZipDirectory(file, false, &directory) != unzip::ZE_OK)
        return QStringLiteral("the package's central directory does not open");
    if (directory->entryCount != manifest.entries.size()
        || directory->centralDirectoryOffset != std::uint64_t(manifest.directoryOffset))
        return QStringLiteral("the package's central directory does not list the manifest's entries");
    std::vector<unsigned char> buffer(256 * 1024);
    for (std::uint32_t i = 0; i < directory->entryCount; ++i) {
        const ManifestEntry &entry = manifest.entries[i];
        if (unzip::GoToEntry(*directory, i) != unzip::ZE_OK)
            return QStringLiteral("entry %1 of the central directory cannot be read").arg(i);
        const unzip::DirectoryHeader &header = directory->current;
        if (header.localHeaderOffset != std::uint64_t(entry.offset) || header.crc != entry.crc32
            || header.uncompressedSize != std::uint64_t(entry.size)
            || QString::fromUtf8(directory->currentName.data(), int(directory->currentName.size())) != entry.name)
            return QStringLiteral("entry %1 (%2) differs from the manifest").arg(i).arg(entry.name);
        // Kept entries have had their directory fields compared above, but their content is not
        // read.
        if (kept[i])
            continue;
        if (contentDigest(*directory, i, buffer) != entry.sha256)
            return QStringLiteral("entry %1 (%2) does not match its SHA-256").arg(i).arg(entry.name);
    }
    return QString();
}

} // namespace differential
} // namespace velmor
