// What the update information promises about the package ("zipSha256",
// "zipSignature") and the check of a downloaded package against it and the
// public key built into the installer.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmor {
namespace worker {

struct PackagePromise
{
    // Null when the update information does not give the member; a
    // member that is not a string is kept as an empty (failing) text.
    QString sha256;    // 64 hex digits
    QString signature; // base64 of an Ed25519 signature over the 32 digest bytes
};

// Empty when the package passes, otherwise which check failed. With a
// public key (base64 of 32 bytes) both members are required and must
// match; without one, a given "zipSha256" must match.
QString checkPackage(const QByteArray &digest, const PackagePromise &promise,
                     const QByteArray &publicKeyBase64);

// Ed25519 (OpenSSL EVP): true when signature is valid for message.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace worker
} // namespace velmor
