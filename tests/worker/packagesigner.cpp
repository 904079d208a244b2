/*
 * Creates Ed25519 keys, derives their public half, and hashes and signs packages. The entry point
 * picks a helper by command name and exact argument count. Signing loads the key, takes the
 * SHA-256 of the package and signs that digest, not the package bytes. Helpers report failure as
 * an empty array or a null key, which their callers check or pass on.
 */
#include "packagesigner.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Key loadKey(const QString &keyFile)
{
    const QByteArray pem = readFile(keyFile);
    // The BIO reads from pem without copying it, so pem must outlive the BIO.
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()), &BIO_free);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

QByteArray publicKey(EVP_PKEY *key)
{
    // A raw Ed25519 public key is 32 bytes, 44 characters in Base64. A null key is allowed and
    // gives an empty result, so loadKey's result can be passed in unchecked.
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64();
}

// Like the tool: never over an existing file, readable by this user alone.
QByteArray keygen(const QString &keyFile)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QByteArray();
    char *pem = nullptr;
    // pem points into the BIO's own buffer: it is not freed here and is valid only while bio
    // lives.
    const long length = BIO_get_mem_data(bio.get(), &pem);
    QFile file(keyFile);
    // The order matters: NewOnly fails if the file exists, and the permissions are narrowed before
    // the first key byte is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(pem, length) != length)
        return QByteArray();
    return publicKey(key.get());
}

QByteArray sha256(const QString &package)
{
    QFile file(package);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the device, so a large package is not loaded whole. The result is 32 raw
    // bytes; callers turn it into hex.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

QByteArray sign(const QString &keyFile, const QString &package)
{
    const Key key = loadKey(keyFile);
    const QByteArray digest = sha256(package);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 does its own hashing, so the digest type passed to the init call must be null and
    // the message goes in with a single call. length enters as the buffer size and returns as the
    // signature's.
    if (!key || digest.isEmpty() || !context
        || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), signature, &length,
                          reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size())) != 1)
        return QByteArray();
    // Hex and Base64 contain nothing that JSON would need escaped.
    return "{\"zipSha256\": \"" + digest.toHex() + "\", \"zipSignature\": \""
           + QByteArray(reinterpret_cast<const char *>(signature), int(length)).toBase64() + "\"}";
}

} // namespace

QByteArray packageSignInProcess(const QStringList &arguments)
{
    // value(0) gives an empty string for an empty list, which then matches no command.
    const QString command = arguments.value(0);
    if (command == QLatin1String("keygen") && arguments.size() == 2)
        return keygen(arguments[1]);
    if (command == QLatin1String("pubkey") && arguments.size() == 2)
        return publicKey(loadKey(arguments[1]).get());
    if (command == QLatin1String("hash") && arguments.size() == 2)
        return sha256(arguments[1]).toHex();
    if (command == QLatin1String("sign") && arguments.size() == 3)
        return sign(arguments[1], arguments[2]);
    return QByteArray();
}
