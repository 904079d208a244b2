// The requests that bring the package into its file: one at a time, each
// appending to the same file and the same running SHA-256. After a
// transfer stopped early, the next asks for the rest ("Range", "If-Range"
// with the validator of the answer that began the file) and appends the
// answer when it starts exactly there; an answer with the whole package
// starts the file and the digest over, through the same handle.
#pragma once

#include "retrypolicy.h"
#include "sha256stream.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velmor {
namespace worker {

class PackageFile;

class PackageTransfer
{
public:
    // Progress as the window shows it: the package's size (-1 while
    // unknown) and how much of it has arrived.
    using ProgressReport = std::function<void(qint64 total, qint64 received)>;

    PackageTransfer(PackageFile &file, ProgressReport report);
    ~PackageTransfer();
    PackageTransfer(const PackageTransfer &) = delete;
    PackageTransfer &operator=(const PackageTransfer &) = delete;

    enum class Result {
        Complete,    // the file holds the whole answer
        Failed,      // failure says why and whether to try again
        StartOver,   // the answer did not fit what the file holds: the next
                     // attempt asks for the whole package (once per download)
        WriteFailed, // the file could not be written: writeError()
    };
    struct Outcome
    {
        Result result = Result::Failed;
        AttemptFailure failure;
        // The file got meaningfully further than ever before: at least
        // 1 MiB, or a tenth of a smaller package.
        bool madeProgress = false;
    };

    // One request, run to its end on this thread's event loop.
    Outcome attempt(const QUrl &url);

    // The SHA-256 of what the file holds, once it is Complete.
    QByteArray digest() { return m_sha256.result(); }
    QString writeError() const { return m_writeError; }

private:
    bool startOver();
    bool writeBlock();

    PackageFile &m_file;
    ProgressReport m_report;
    std::unique_ptr<QNetworkAccessManager> m_manager; // one for all attempts
    Sha256Stream m_sha256; // of the bytes written: the file is never read back
    QByteArray m_block;    // bytes on their way to the file
    int m_blockFill = 0;

    qint64 m_held = 0;         // bytes of the package in the file
    qint64 m_furthest = 0;     // the most it ever held
    qint64 m_total = -1;       // the package's size, when an answer stated it
    qint64 m_lastReported = 0; // "recv" falls only when the file starts over
    QByteArray m_validator;    // If-Range: strong ETag or Last-Modified
    bool m_askWhole = false;   // the next request asks for the whole package
    bool m_startedOver = false;
    int m_attempts = 0;
    QString m_writeError;
};

} // namespace worker
} // namespace velmor
