// The package's size and SHA-256, the central directory's span and, for
// every entry in directory order, its stored name, span, size, CRC-32 and
// the SHA-256 of its content as the reader delivers it (checked against
// its CRC-32): the members of the release manifest, so that the publishing
// tool can compare what it wrote with what the installer will read.
#include "spans.h"

#include "unzip.h"
#include "unzipspans.h"

#include "platform/utf.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#ifdef VELMOR_UNZIP_SPANS
#include <openssl/evp.h>
#endif

#ifndef VELMOR_UNZIP_SPANS

bool spansAvailable()
{
    return false;
}

// Returns 2, so that a caller can tell a build without digests from an archive that failed, which
// gives 1.
int printSpans(const std::u16string &)
{
    std::fprintf(stderr, "velmor-unzip: this build has no SHA-256 (built without OpenSSL)\n");
    return 2;
}

#else

namespace {

std::string utf8(const std::u16string &text)
{
    return velmor::platform::utf16ToUtf8(text.data(), text.size());
}

// A JSON string of the stored name's bytes (UTF-8 passes through).
std::string jsonString(const std::string &bytes)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped like
    // control characters.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Runs one SHA-256 through an OpenSSL context that it owns. Any failed step is remembered in m_ok,
// after which add() does nothing and hex() returns an empty string, so callers check once at the
// end. Call add() as often as needed, then hex() once, because that finishes the digest.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        // A context that could not be allocated leaves m_ok false, so no later call passes a null
        // context to OpenSSL.
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }
    void add(const unsigned char *data, std::size_t length)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, length) == 1;
    }
    // Lower-case hex, or empty when the digest failed.
    std::string hex()
    {
        unsigned char digest[32];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1 || length != sizeof digest)
            return std::string();
        std::string out;
        // Two digits for each byte, leading zero included, so the 32 bytes always give 64
        // characters.
        for (unsigned char b : digest) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", b);
            out += pair;
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> m_context;
    bool m_ok = false;
};

// The whole file's size and digest.
bool digestFile(const std::u16string &path, std::uint64_t *size, std::string *hex)
{
    std::FILE *file = std::fopen(utf8(path).c_str(), "rb");
    if (file == nullptr)
        return false;
    Sha256 sha;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
    *size = 0;
    std::size_t n;
    while ((n = std::fread(buffer.get(), 1, 1 << 20, file)) > 0) {
        sha.add(buffer.get(), n);
        *size += n;
    }
    // fread returns 0 at the end of the file and on an error alike, so the stream has to be asked
    // which it was before it is closed.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    *hex = sha.hex();
    // On failure the size may cover only part of the file, so the return value has to be looked at
    // first.
    return ok && !hex->empty();
}

} // namespace

bool spansAvailable()
{
    return true;
}

int printSpans(const std::u16string &archive)
{
    const std::string name = utf8(archive);
    std::uint64_t packageSize = 0;
    std::string packageSha;
    if (!digestFile(archive, &packageSize, &packageSha)) {
        std::fprintf(stderr, "velmor-unzip: cannot read %s\n", name.c_str());
        return 1;
    }
    // From here on the handle is open, and each return below closes it first.
    UnzipHandle zip = UnzipOpen(archive.c_str(), nullptr);
    if (zip == nullptr) {
        std::fprintf(stderr, "velmor-unzip: cannot open %s as a zip archive\n", name.c_str());
        return 1;
    }
    std::uint64_t directoryOffset = 0, directorySize = 0;
    std::string directorySha;
    if (UnzipGetDirectorySpan(zip, &directoryOffset, &directorySize) != UZR_OK) {
        std::fprintf(stderr, "velmor-unzip: %s: no central directory\n", name.c_str());
        UnzipClose(zip);
        return 1;
    }
    // The directory's digest, from the same file: the span is its tail.
    {
        std::FILE *file = std::fopen(name.c_str(), "rb");
        Sha256 sha;
        // A failed open or seek leaves ok false, which skips the loop and ends in the error branch
        // below with an empty digest.
        bool ok = file != nullptr && fseeko(file, static_cast<off_t>(directoryOffset), SEEK_SET) == 0;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 16]);
        std::uint64_t left = directorySize;
        while (ok && left > 0) {
            // Reads at most 64 KiB and never past the directory's end: 70000 bytes are read as
            // 65536, then 4464. A short read clears ok and so ends the loop.
            const std::size_t want = left < (1u << 16) ? static_cast<std::size_t>(left) : (1u << 16);
            const std::size_t n = std::fread(buffer.get(), 1, want, file);
            ok = n == want;
            sha.add(buffer.get(), n);
            left -= n;
        }
        if (file != nullptr)
            std::fclose(file);
        directorySha = ok ? sha.hex() : std::string();
        if (directorySha.empty()) {
            std::fprintf(stderr, "velmor-unzip: %s: cannot read the central directory\n", name.c_str());
            UnzipClose(zip);
            return 1;
        }
    }

    UnzipEntry count;
    UnzipGetItem(zip, -1, &count);
    int failed = 0;
    int printed = 0;
    // Printing starts only when the archive is open and both digests are known, so the failures
    // above leave standard output empty. The entries array stays open until the loop is done.
    std::printf("{\"package\": {\"size\": %" PRIu64 ", \"sha256\": \"%s\"},\n"
                " \"centralDirectory\": {\"offset\": %" PRIu64 ", \"size\": %" PRIu64 ", \"sha256\": \"%s\"},\n"
                " \"entries\": [",
                packageSize, packageSha.c_str(), directoryOffset, directorySize, directorySha.c_str());
    for (std::int32_t i = 0; i < count.number; ++i) {
        UnzipEntrySpan span;
        UnzipResult result = UnzipGetEntrySpan(zip, i, &span);
        // Each entry needs a new digest, since a finished one cannot take more data.
        Sha256 sha;
        if (result == UZR_OK)
            result = UnzipReadItem(zip, i, [&sha](const unsigned char *data, std::size_t length) {
                sha.add(data, length);
                return true;
            });
        // An empty digest stands for a failure of the span, the read or the hashing, so one test
        // covers all three.
        const std::string hex = result == UZR_OK ? sha.hex() : std::string();
        // A failed entry is named on stderr and left out of the array; the others are still
        // printed, and the exit code becomes 1.
        if (hex.empty()) {
            ++failed;
            std::fprintf(stderr, "velmor-unzip: entry %d (%s) does not read back: result 0x%x\n", i,
                         span.name.c_str(), result);
            continue;
        }
        // The comma depends on what was printed, not on the index: if entry 0 fails, entry 1 comes
        // first and must have no comma before it.
        std::printf("%s\n  {\"name\": %s, \"offset\": %" PRIu64 ", \"length\": %" PRIu64 ", \"size\": %" PRIu64
                    ", \"crc32\": %" PRIu32 ", \"sha256\": \"%s\"}",
                    printed++ == 0 ? "" : ",", jsonString(span.name).c_str(), span.offset, span.length, span.size,
                    span.crc32, hex.c_str());
    }
    std::printf("\n ]}\n");
    UnzipClose(zip);
    return failed == 0 ? 0 : 1;
}

#endif
