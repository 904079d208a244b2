// Why a step failed, in terms the window can explain to a user: no
// connection, host not found, connection refused, time-out, an HTTP error
// status, an untrusted certificate, a full disk, a damaged package, a
// package that failed its check. A failure message carries it as the
// member "cause" beside "error" (which keeps the technical text):
//   "cause": {"kind": "timeout", "seconds": 30}
//   "cause": {"kind": "http", "status": 503}
//   "cause": {"kind": "host-not-found", "host": "update.velmor.example"}
// A failure of no known kind carries no "cause".
#pragma once

#include <QJsonObject>
#include <QString>

class QFileDevice;
class QNetworkReply;

namespace velmor {
namespace worker {

// The kinds ("kind" of the cause).
inline constexpr char kCauseNoConnection[] = "no-connection";
inline constexpr char kCauseConnectionLost[] = "connection-lost";
inline constexpr char kCauseHostNotFound[] = "host-not-found";      // "host"
inline constexpr char kCauseConnectionRefused[] = "connection-refused"; // "host"
inline constexpr char kCauseTimeout[] = "timeout";                  // "seconds"
inline constexpr char kCauseHttpStatus[] = "http";                  // "status"
inline constexpr char kCauseCertificate[] = "certificate";          // "host"
inline constexpr char kCauseDiskFull[] = "disk-full";               // "folder", "needed", "free"
inline constexpr char kCauseAccessDenied[] = "access-denied";       // "folder"
inline constexpr char kCausePackageDamaged[] = "package-damaged";
inline constexpr char kCauseCheckFailed[] = "check-failed";
inline constexpr char kCauseCancelled[] = "cancelled";              // the user stopped the run

QJsonObject failureCause(const char *kind);

// The cause of a failed request; empty when it is of no known kind.
QJsonObject networkFailureCause(const QNetworkReply &reply);
// A write to `file` (or to the file at filePath) failed: a full disk when
// its folder has no room left; otherwise empty.
QJsonObject writeFailureCause(const QFileDevice &file);
QJsonObject writeFailureCause(const QString &filePath);
// Too little room in folder for what is to be written there: needed and
// free in bytes, each left out when negative (not known).
QJsonObject diskFullCause(const QString &folder, qint64 needed = -1, qint64 free = -1);
// The folder cannot be made or written.
QJsonObject accessDeniedCause(const QString &folder);

// {"cause": cause (when not empty), "code": -1, "error": error, "message": message}
QString failureMessageWithCause(const QString &message, const QString &error, const QJsonObject &cause);
// A failed request: the reply's error text and its cause.
QString networkFailureMessage(const QString &message, const QNetworkReply &reply);
// A failed write: the file's error text and its cause.
QString writeFailureMessage(const QString &message, const QFileDevice &file);
QString writeFailureMessage(const QString &message, const QString &error, const QString &filePath);

} // namespace worker
} // namespace velmor
