#include "kqinstallthread.h"

#include "debuglog.h"
#include "failurecause.h"
#include "networkrequest.h"
#include "packagecheck.h"
#include "packagefile.h"
#include "sha256stream.h"
#include "workermessages.h"
#include "workersettings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVector>

#include <memory>

using namespace velmor::worker;

namespace {

// The package is never held whole in memory: the network layer buffers at
// most kReplyBufferLimit ahead of us, and the file is written in blocks of
// kWriteBlock (the network hands over pieces of ~16-64 KiB). A block small
// enough to stay in the processor's cache between the copy out of the
// reply, the write and the digest costs far less than a larger one: 64 KiB
// blocks take about 40% less system time per GiB than 1 MiB blocks.
constexpr qint64 kReplyBufferLimit = 8 * 1024 * 1024;
constexpr int kWriteBlock = 64 * 1024;

QString packageDirectory()
{
    const QString configured = workerSettings().packageDirectory;
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() : configured;
}

// The name comes from the server: it must name a file directly inside the
// package folder, never the folder itself or anything outside it.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace

bool KqInstallThread::DownloadFile(const QString &url)
{
    const QString fileName = url.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
    m_strZipPath = packageDirectory() + QLatin1Char('/') + fileName;
    VELMOR_LOG << m_strZipPath;

    // Created new, whatever stood under the name removed and never
    // followed; written unbuffered, so that a failed write (disk full)
    // shows at once. This handle stays open: the extraction reads it.
    m_package.reset(new PackageFile);
    PackageFile &file = *m_package;
    if (!isPlainFileName(fileName) || !file.create(m_strZipPath)) {
        if (isPlainFileName(fileName))
            VELMOR_LOG << file.errorString();
        m_package.reset();
        emit netReqFinish(kMsgDownload, failureMessage(QString::fromUtf8(kTextCreateFileFailed),
                                                       QStringLiteral("写文件失败")));
        return false;
    }

    std::unique_ptr<QNetworkAccessManager> manager = createNetworkManager();
    const QNetworkRequest request = createRequest(QUrl(url, QUrl::TolerantMode));
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(kReplyBufferLimit);

    bool result = true;
    bool writeFailed = false;
    QByteArray block(kWriteBlock, Qt::Uninitialized);
    int blockFill = 0;
    Sha256Stream sha256; // hashed as written: the file is never read back

    const auto writeBlock = [&]() {
        if (writeFailed || blockFill == 0)
            return;
        if (!file.write(block.constData(), blockFill)) {
            // Disk full or similar: stop here instead of reporting a broken
            // package as saved.
            writeFailed = true;
            result = false;
            emit netReqFinish(kMsgDownload, writeFailureMessage(QString::fromUtf8(kTextWriteFileFailed),
                                                                file.errorString(), file.path()));
            reply->abort();
            return;
        }
        sha256.addData(block.constData(), blockFill);
        blockFill = 0;
    };
    const auto drain = [&]() {
        while (!writeFailed && !reply->atEnd()) {
            const qint64 got = reply->read(block.data() + blockFill, block.size() - blockFill);
            if (got <= 0)
                break;
            blockFill += int(got);
            if (blockFill == block.size())
                writeBlock();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64 received, qint64 total) {
        emit netReqFinish(kMsgDownload, progressMessage(total, received));
    }, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [&](QNetworkReply::NetworkError) {
        if (!writeFailed) // our own abort after a failed write is already reported
            emit netReqFinish(kMsgDownload, networkFailureMessage(QString::fromUtf8(kTextDownloadFailed), *reply));
        result = false;
    }, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::finished, reply, [&]() {
        drain();
        writeBlock();
    }, Qt::DirectConnection);

    waitForReply(*manager, *reply);
    manager.reset(); // disposes of the reply, before the handlers' captures go
    if (!result) {
        file.close(); // what arrived stays beside the installer
        return false;
    }

    // Nothing of the install directory is touched unless the package is
    // the one the update information names (and the publisher signed).
    const QString failedCheck = checkPackage(sha256.result(), {m_strZipSha256, m_strZipSignature},
                                             workerSettings().packagePublicKey);
    if (!failedCheck.isEmpty()) {
        VELMOR_LOG << failedCheck;
        emit netReqFinish(kMsgDownload, failureMessageWithCause(QString::fromUtf8(kTextPackageCheckFailed),
                                                                failedCheck, failureCause(kCauseCheckFailed)));
        file.close();
        return false;
    }
    return true;
}
