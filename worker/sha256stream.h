// SHA-256 fed piece by piece while the package is written (OpenSSL's EVP,
// which uses the processor's SHA instructions where it has them).
#pragma once

#include <QByteArray>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace velmor {
namespace worker {

class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void addData(const char *data, qint64 size);
    // Forgets everything added: the download starts the file over.
    void reset();
    // The 32-byte digest of everything added; empty if OpenSSL failed.
    QByteArray result();

private:
    EVP_MD_CTX *m_context = nullptr;
    bool m_ok = false;
};

} // namespace worker
} // namespace velmor
