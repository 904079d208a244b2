/*
 * Decides whether a downloaded package may be used, from its computed SHA-256 digest, the promised
 * texts and the built-in key. checkPackage stops at the first test that fails and returns its
 * text. The signature covers the digest, not the package's bytes, so verifyEd25519 gets the same
 * 32 bytes that were just compared with zipSha256. No state is kept between calls.
 */
#include "packagecheck.h"

#include <openssl/evp.h>

#include <memory>

namespace velmor {
namespace worker {

namespace {

bool isHexDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

// Strict base64: anything but a clean encoding of exactly size bytes fails.
bool decodeBase64(const QByteArray &text, int size, QByteArray *out)
{
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // The result converts to false on a decoding error; the size test then catches clean text of
    // the wrong length. 44 characters ending in one '=' give 32 bytes, 88 ending in two give 64.
    if (!decoded || decoded.decoded.size() != size)
        return false;
    *out = decoded.decoded;
    return true;
}

} // namespace

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest type stays null because Ed25519 does its own hashing; the message then goes in
    // whole, in one call.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
           == 1;
}

QString checkPackage(const QByteArray &digest, const PackagePromise &promise,
                     const QByteArray &publicKeyBase64)
{
    const bool keyed = !publicKeyBase64.isEmpty();
    // Null means the member was not given, which passes only without a key. An empty text is not
    // null, so it goes on and fails the hex test.
    if (promise.sha256.isNull())
        return keyed ? QStringLiteral("zipSha256 missing from the update information") : QString();
    if (digest.size() != 32)
        return QStringLiteral("SHA-256 of the package could not be computed");
    // fromHex skips characters that are not hex digits, so malformed text has to be refused before
    // it is decoded.
    if (!isHexDigest(promise.sha256))
        return QStringLiteral("zipSha256 is not 64 hex digits");
    // Comparing bytes instead of text lets upper and lower case digits match alike.
    if (QByteArray::fromHex(promise.sha256.toLatin1()) != digest)
        return QStringLiteral("SHA-256 of the package does not match zipSha256");
    if (!keyed)
        return QString();

    QByteArray publicKey;
    if (!decodeBase64(publicKeyBase64, 32, &publicKey))
        return QStringLiteral("the installer's package key is not base64 of 32 bytes");
    if (promise.signature.isNull())
        return QStringLiteral("zipSignature missing from the update information");
    QByteArray signature;
    if (!decodeBase64(promise.signature.toLatin1(), 64, &signature))
        return QStringLiteral("zipSignature is not base64 of 64 bytes");
    if (!verifyEd25519(publicKey, digest, signature))
        return QStringLiteral("zipSignature does not verify with the installer's package key");
    return QString();
}

} // namespace worker
} // namespace velmor
