// The differential update: with a signed manifest of the release and an
// installation to start from, only the entries whose installed files differ
// are fetched (range requests into the package file at their own offsets),
// checked, and unpacked by the same install transaction as a full package.
// Anything that stops it but a bad signature or a downgrade falls back to
// the full download, and the log says why in one line.
#include "kqinstallthread.h"

#include "assembledpackage.h"
#include "debuglog.h"
#include "differentialupdate.h"
#include "failurecause.h"
#include "installedrelease.h"
#include "installtransaction.h"
#include "networkrequest.h"
#include "packagefile.h"
#include "retrypolicy.h"
#include "spanfetch.h"
#include "stoprequest.h"
#include "workermessages.h"
#include "workersettings.h"

#include "entrypool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace velmor::worker;
using namespace velmor::differential;

namespace {

// A manifest lists a few hundred bytes per entry; anything far larger is
// not one.
constexpr qint64 kMaxManifestBytes = 64 * 1024 * 1024;
// Spans closer than this are fetched as one: a part of a multipart answer
// costs about as much in headers.
constexpr qint64 kJoinGap = 512;

const char kTextDowngrade[] = "已安装的版本（%1）比要安装的版本（%2）更新，不能降级安装！";

QString packageDirectory()
{
    const QString configured = workerSettings().packageDirectory;
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() : configured;
}

bool isHttpsUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

QString fileNameOf(const QString &url)
{
    return url.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
}

// The manifest's bytes with the retry policy of every request; empty with
// *why on failure.
QByteArray fetchManifest(const QUrl &url, QString *why)
{
    std::unique_ptr<QNetworkAccessManager> manager = createNetworkManager();
    RetryPolicy policy(workerSettings().retry);
    QNetworkRequest request = createRequest(url);
    for (int attempts = 1;; ++attempts) {
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        bool tooLarge = false;
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [&](qint64 received, qint64) {
            if (received > kMaxManifestBytes && !tooLarge) {
                tooLarge = true;
                reply->abort();
            }
        }, Qt::DirectConnection);
        waitForReply(*manager, *reply);
        reply->disconnect();
        if (stopRequested())
            return QByteArray(); // the caller sees the cancel
        if (tooLarge) {
            *why = QStringLiteral("the manifest is larger than %1 bytes").arg(kMaxManifestBytes);
            return QByteArray();
        }
        if (reply->error() == QNetworkReply::NoError)
            return reply->readAll();
        const AttemptFailure failure = attemptFailure(*reply);
        const qint64 delay = policy.nextDelayMs(failure, false);
        if (delay < 0) {
            *why = QStringLiteral("the manifest could not be fetched: %1").arg(withAttempts(failure.error, attempts));
            return QByteArray();
        }
        waitOnThisThread(delay);
    }
}

} // namespace

KqInstallThread::UpdatePath KqInstallThread::UpdateDifferentially(const QString &url)
{
    m_release.reset();
    if (m_strZipManifest.isNull())
        return UpdatePath::Full; // as before manifests existed
    const auto fallBack = [](const QString &why) {
        VELMOR_LOG << "differential update not used, downloading the whole package:" << why;
        return UpdatePath::Full;
    };
    const auto integrityFailure = [this](const QString &why) {
        VELMOR_LOG << why;
        emit netReqFinish(kMsgDownload, failureMessageWithCause(QString::fromUtf8(kTextPackageCheckFailed), why,
                                                                failureCause(kCauseCheckFailed)));
        return UpdatePath::Stop;
    };
    // A cancel stops it between requests and between the installed files
    // it reads; what was fetched goes.
    const auto cancelled = [this]() {
        emit netReqFinish(kMsgDownload, cancelledMessage());
        DiscardPackage();
        return UpdatePath::Stop;
    };
    if (!isHttpsUrl(m_strZipManifest))
        return fallBack(QStringLiteral("the manifest's address is not an https address: ") + m_strZipManifest);

    QString why;
    const QByteArray bytes = fetchManifest(QUrl(m_strZipManifest, QUrl::TolerantMode), &why);
    if (stopRequested())
        return cancelled();
    if (bytes.isEmpty())
        return fallBack(why.isEmpty() ? QStringLiteral("the manifest is empty") : why);
    // A manifest that is not the publisher's is an attack, not a reason to
    // download differently.
    const QString signatureFailure =
        checkManifestSignature(bytes, m_strZipManifestSignature, workerSettings().packagePublicKey);
    if (!signatureFailure.isEmpty())
        return integrityFailure(signatureFailure);
    std::optional<ReleaseManifest> manifest = parseReleaseManifest(bytes, &why);
    if (!manifest)
        return fallBack(QStringLiteral("the manifest is malformed: ") + why);
    const QString expectedDigest = QString::fromLatin1(manifest->packageSha256.toHex());
    if (manifest->packageName != fileNameOf(url)
        || (!m_strZipSha256.isNull() && m_strZipSha256.compare(expectedDigest, Qt::CaseInsensitive) != 0))
        return fallBack(QStringLiteral("the manifest is of another release (%1 %2, not %3)")
                            .arg(manifest->packageName, manifest->version.text(), fileNameOf(url)));

    QString note;
    const std::optional<ReleaseVersion> installed = readInstalledRelease(m_strInstallPath, &note);
    if (!note.isEmpty())
        VELMOR_LOG << note;
    if (installed && manifest->version.compare(*installed) < 0) {
        const QString error = QStringLiteral("release %1 is older than the installed %2")
                                  .arg(manifest->version.text(), installed->text());
        VELMOR_LOG << error;
        emit netReqFinish(kMsgDownload,
                          failureMessage(QString::fromUtf8(kTextDowngrade).arg(installed->text(), manifest->version.text()),
                                         error));
        return UpdatePath::Stop;
    }
    // From here on the release is known: the full download is checked
    // against the manifest's digest, and the version is recorded.
    m_release = std::make_unique<ReleaseUpdate>();
    m_release->manifest = std::move(*manifest);
    const ReleaseManifest &release = m_release->manifest;
    if (m_strZipSha256.isNull())
        m_strZipSha256 = expectedDigest;

    if (!QFileInfo(m_strInstallPath).isDir())
        return fallBack(QStringLiteral("nothing is installed yet"));
    QElapsedTimer hashing;
    hashing.start();
    QThread *const worker = this;
    std::vector<bool> kept = unchangedEntries(m_strInstallPath, release, velmor::extraction::defaultEntryThreads(),
                                              [worker] { return worker->isInterruptionRequested(); });
    if (stopRequested())
        return cancelled();
    std::vector<ByteSpan> spans;
    qint64 keptBytes = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const ManifestEntry &entry = release.entries[i];
        if (kept[i])
            keptBytes += entry.length;
        else
            spans.push_back({entry.offset, entry.offset + entry.length});
    }
    VELMOR_LOG << "installed files hashed in" << hashing.elapsed() << "ms;" << keptBytes << "bytes of the package unchanged";
    if (keptBytes == 0)
        return fallBack(QStringLiteral("no installed file is the release's"));
    spans = coalesceSpans(spans, kJoinGap);
    qint64 wanted = release.directorySize;
    for (const ByteSpan &span : spans)
        wanted += span.size();

    m_strZipPath = packageDirectory() + QLatin1Char('/') + release.packageName;
    m_package.reset(new PackageFile);
    if (!m_package->create(m_strZipPath)) {
        VELMOR_LOG << m_package->errorString();
        m_package.reset();
        emit netReqFinish(kMsgDownload, failureMessage(QString::fromUtf8(kTextCreateFileFailed),
                                                       QStringLiteral("写文件失败")));
        return UpdatePath::Stop;
    }
    const auto dropPackage = [this]() { DiscardPackage(); };
    qint64 fetchedBefore = 0;
    SpanFetch fetch(
        *m_package, release.packageSize,
        [&](qint64 fetched) { emit netReqFinish(kMsgDownload, progressMessage(wanted, fetchedBefore + fetched)); },
        [this](int attempt, int attempts) { emit netReqFinish(kMsgDownload, retryMessage(attempt, attempts)); });
    const QUrl address(url, QUrl::TolerantMode);
    // The central directory first: it shows at once whether the server's
    // package is the manifest's.
    SpanFetch::Result result =
        fetch.fetch(address, {{release.directoryOffset, release.directoryOffset + release.directorySize}});
    if (result == SpanFetch::Result::Complete) {
        why = checkDirectoryBytes(m_package->handle(), release);
        if (!why.isEmpty()) {
            dropPackage();
            return fallBack(why);
        }
        fetchedBefore = release.directorySize;
        result = fetch.fetch(address, spans);
    }
    if (result == SpanFetch::Result::Cancelled)
        return cancelled();
    if (result == SpanFetch::Result::WriteFailed) {
        emit netReqFinish(kMsgDownload, writeFailureMessage(QString::fromUtf8(kTextWriteFileFailed), fetch.why(),
                                                            m_package->path()));
        dropPackage();
        return UpdatePath::Stop;
    }
    if (result != SpanFetch::Result::Complete) {
        dropPackage();
        return fallBack(fetch.why());
    }
    why = checkAssembledPackage(m_package->handle(), release, kept);
    if (!why.isEmpty()) {
        dropPackage();
        return fallBack(why);
    }
    VELMOR_LOG << "differential update:" << wanted << "bytes fetched of" << release.packageSize << "in"
               << fetch.requests() << "requests" << (fetch.usedMultipart() ? "(multipart)" : "(single ranges)");
    m_release->kept = std::move(kept);
    return UpdatePath::Differential;
}

bool KqInstallThread::RecordInstalledRelease()
{
    if (m_release == nullptr || m_pInstallTransaction == nullptr)
        return true;
    if (m_pInstallTransaction->installFile(kReleaseRecordName, releaseRecord(m_release->manifest.version)))
        return true;
    VELMOR_LOG << "release record not written" << m_strInstallPath;
    m_pInstallTransaction->rollback();
    m_pInstallTransaction.reset();
    emit netReqFinish(kMsgExtraction, failureMessage(QString::fromUtf8(kTextInstallFilesFailed),
                                                     QStringLiteral("无法记录安装的版本：%1")
                                                         .arg(QDir::toNativeSeparators(m_strInstallPath))));
    return false;
}
