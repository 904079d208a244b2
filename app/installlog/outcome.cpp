/*
 * Maps a failed worker result to a process exit code, and exit codes to short names. The evidence
 * is tried from precise to vague: the kind of the cause, then the exact message sentence, then the
 * step that failed.
 */
#include "outcome.h"

#include "failurecause.h"
#include "workermessages.h"
#include "workerresult.h"

namespace velmor {
namespace installlog {

namespace worker = velmor::worker;

// Call it only for a failure: no path returns kExitInstalled.
ExitCode failureExitCode(int messageId, const ui::WorkerResult &result)
{
    // A missing or unlisted kind matches none of the tests and falls through to the sentences.
    const QString kind = result.cause.value(QStringLiteral("kind")).toString();
    const auto is = [&kind](const char *name) { return kind == QLatin1String(name); };
    if (is(worker::kCauseNoConnection) || is(worker::kCauseConnectionLost) || is(worker::kCauseHostNotFound)
        || is(worker::kCauseConnectionRefused) || is(worker::kCauseTimeout) || is(worker::kCauseHttpStatus)
        || is(worker::kCauseCertificate))
        return kExitNetwork;
    if (is(worker::kCausePackageDamaged) || is(worker::kCauseCheckFailed))
        return kExitIntegrity;
    if (is(worker::kCauseDiskFull))
        return kExitDisk;
    if (is(worker::kCauseAccessDenied))
        return kExitAccess;

    // Without a cause: the step and its sentence tell.
    const auto says = [&result](const char *text) { return result.message == QString::fromUtf8(text); };
    // The whole sentence must be equal, so a message with anything added to it is not recognised.
    if (says(worker::kTextDiskFull) || says(worker::kTextWriteFileFailed))
        return kExitDisk;
    if (says(worker::kTextPackageCheckFailed) || says(worker::kTextPackageDamaged))
        return kExitIntegrity;
    if (says(worker::kTextCreateFileFailed) || says(worker::kTextInstallFilesFailed))
        return kExitAccess;
    // Comes last so that a specific sentence wins: kMsgUpdateInfo with kTextWriteFileFailed gives
    // kExitDisk, not kExitNetwork.
    if (messageId == worker::kMsgUpdateInfo || says(worker::kTextDownloadFailed))
        return kExitNetwork;
    return kExitOtherFailure;
}

// Codes without a case of their own, kExitOtherFailure among them, read "failed".
QString exitCodeName(int code)
{
    switch (code) {
    case kExitInstalled: return QStringLiteral("installed");
    case kExitUsage: return QStringLiteral("usage");
    case kExitAlreadyRunning: return QStringLiteral("already-running");
    case kExitNetwork: return QStringLiteral("network");
    case kExitIntegrity: return QStringLiteral("integrity");
    case kExitDisk: return QStringLiteral("disk");
    case kExitAccess: return QStringLiteral("access");
    default: return QStringLiteral("failed");
    }
}

} // namespace installlog
} // namespace velmor
