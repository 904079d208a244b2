/*
 * Keeps a running SHA-256 in one OpenSSL context; a failed start or update leaves m_ok false, and
 * result() empty, until reset() begins a new digest.
 */
#include "sha256stream.h"

#include <openssl/evp.h>

namespace velmor {
namespace worker {

Sha256Stream::Sha256Stream()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

void Sha256Stream::reset()
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256Stream::addData(const char *data, qint64 size)
{
    if (m_ok && size > 0)
        m_ok = EVP_DigestUpdate(m_context, data, size_t(size)) == 1;
}

QByteArray Sha256Stream::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return QByteArray();
    // The context takes no more data once finalised, so until reset() addData() does nothing and a
    // second result() is empty.
    m_ok = false; // finalised
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace worker
} // namespace velmor
