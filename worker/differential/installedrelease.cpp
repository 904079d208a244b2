/*
 * Compares an installation with a release manifest, and reads or formats the installation's
 * one-line version record. Files are opened by name relative to a folder handle for the install
 * path; if that folder does not open, there is no recorded version and every entry counts as
 * changed. For the comparison, several threads draw entry indexes from one shared counter, hash
 * the file and store the outcome in that index's own slot.
 */
#include "installedrelease.h"

#include "platform/folder.h"

#include <QDir>

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <thread>

namespace platform = velmor::platform;

namespace velmor {
namespace differential {

const char16_t kReleaseRecordName[] = u"velmor-release.version";

namespace {

constexpr std::uint32_t kReadBlock = 1024 * 1024;

platform::Folder openInstallFolder(const QString &installPath)
{
    const std::u16string path = QDir::toNativeSeparators(installPath).toStdU16String();
    return platform::openRootFolder(path.c_str());
}

// The SHA-256 of the file below root that names leads to, when it is a
// plain file of the given size.
bool hashIfSize(const platform::Folder &root, const std::vector<std::u16string> &names, qint64 size,
                QByteArray *digest, std::vector<unsigned char> &buffer)
{
    // Declared outside the branch because folder may point at it until the file is open.
    platform::Folder parent;
    const platform::Folder *folder = &root;
    if (names.size() > 1) {
        if (platform::openFolderPath(root, names, names.size() - 1, false, nullptr, &parent)
            != platform::OpenFolderResult::Opened)
            return false;
        folder = &parent;
    }
    const platform::FileHandle file = platform::openFileIn(*folder, names.back().c_str());
    if (file == platform::kInvalidFile)
        return false;
    std::uint64_t actual = 0;
    bool ok = platform::fileSize(file, &actual) && actual == std::uint64_t(size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ok = ok && context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::uint64_t at = 0;
    // A file of 1,500,000 bytes is read as 1,048,576 and then 451,424 bytes; an empty one skips
    // the loop and gets the digest of no bytes. A read of nothing counts as failure, so a file cut
    // short meanwhile cannot keep the loop going.
    while (ok && at < actual) {
        std::uint32_t got = 0;
        ok = platform::readFileAt(file, at, buffer.data(), kReadBlock, &got) && got > 0
             && EVP_DigestUpdate(context.get(), buffer.data(), got) == 1;
        at += got;
    }
    platform::closeFile(file);
    unsigned char out[32];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), out, &length) != 1 || at != actual)
        return false;
    *digest = QByteArray(reinterpret_cast<const char *>(out), int(length));
    return true;
}

} // namespace

std::optional<ReleaseVersion> readInstalledRelease(const QString &installPath, QString *note)
{
    const platform::Folder root = openInstallFolder(installPath);
    if (!root.isOpen())
        return std::nullopt;
    const platform::FileHandle file = platform::openFileIn(root, kReleaseRecordName);
    if (file == platform::kInvalidFile) {
        if (platform::inspectName(root, kReleaseRecordName).kind != platform::NameKind::Missing)
            *note = QStringLiteral("the release record is not a plain file");
        return std::nullopt;
    }
    char text[128];
    std::uint32_t got = 0;
    const bool read = platform::readFileAt(file, 0, text, sizeof text, &got);
    platform::closeFile(file);
    const QByteArray bytes(text, int(got));
    std::optional<ReleaseVersion> version;
    // A full buffer may hold only the start of a longer file; the longest valid record is 88 bytes
    // (eight numbers of ten digits, seven dots, the line end). The line end shows the record is
    // whole: "1.4.2" cut to "1.4" would otherwise still parse.
    if (read && got < sizeof text && bytes.endsWith('\n'))
        version = ReleaseVersion::parse(QString::fromLatin1(bytes.left(bytes.size() - 1)));
    if (!version)
        *note = QStringLiteral("the release record is not one this installer wrote");
    return version;
}

std::string releaseRecord(const ReleaseVersion &version)
{
    return version.text().toStdString() + '\n';
}

std::vector<bool> unchangedEntries(const QString &installPath, const ReleaseManifest &manifest, int threads,
                                   const std::function<bool()> &stopped)
{
    const std::size_t count = manifest.entries.size();
    // Not std::vector<bool>: that packs neighbours into shared words, and threads writing
    // different entries would race.
    std::vector<char> same(count, 0);
    const platform::Folder root = openInstallFolder(installPath);
    if (root.isOpen()) {
        std::atomic<std::size_t> next{0};
        const auto work = [&]() {
            std::vector<unsigned char> buffer(kReadBlock);
            for (std::size_t i = next++; i < count; i = next++) {
                // Runs on the helper threads as well, so the callback must not depend on which
                // thread calls it. The index just taken stays 0.
                if (stopped && stopped())
                    return;
                const ManifestEntry &entry = manifest.entries[i];
                std::vector<std::u16string> names;
                if (entry.isFolder() || !platform::splitRelativePath(entry.name.toStdU16String(), &names)
                    || names.empty())
                    continue;
                QByteArray digest;
                same[i] = hashIfSize(root, names, entry.size, &digest, buffer) && digest == entry.sha256;
            }
        };
        std::vector<std::thread> helpers;
        // The calling thread works too: 4 threads means 3 helpers, 1 or less means none.
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
        // The helpers hold root, next and same by reference, so they must end before same is read
        // and the others go out of scope.
        for (std::thread &helper : helpers)
            helper.join();
    }
    return std::vector<bool>(same.begin(), same.end());
}

} // namespace differential
} // namespace velmor
