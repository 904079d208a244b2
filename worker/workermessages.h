// The texts the worker sends with netReqFinish: one JSON object each,
// serialised indented with its keys in ascending order.
#pragma once

#include <QJsonObject>
#include <QString>

namespace velmor {
namespace worker {

enum MessageId : int {
    kMsgUpdateInfo = 1001,
    kMsgDownload = 1002,
    kMsgExtraction = 1003,
    kMsgCompleted = 1004,
};

// Sentences for the user ("message" of a failure).
extern const char kTextUpdateInfoFailed[];    // update information unusable
extern const char kTextCreateFileFailed[];    // package file or install folder
extern const char kTextDownloadFailed[];      // the transfer failed
extern const char kTextWriteFileFailed[];     // the package could not be written
extern const char kTextPackageDamaged[];      // the package cannot be opened
extern const char kTextPackageCheckFailed[];  // hash or signature mismatch
extern const char kTextInstallFilesFailed[];  // entries that could not be written
extern const char kTextDiskFull[];            // too little room for the package's files

QString messageText(const QJsonObject &object);
// {"code": -1, "error": error, "message": message}
QString failureMessage(const QString &message, const QString &error);
// The install folder cannot be made or written: {"cause": access-denied
// with the folder, "code": -1, "error": "创建安装目录失败", "message":
// kTextCreateFileFailed}
QString installDirectoryFailure(const QString &installPath);
// {"code": 0, "recv": received, "total": total}
QString progressMessage(qint64 total, qint64 received);
// {"code": 0}
QString completionMessage();
// A failed request is about to be tried again: {"attempt": attempt,
// "attempts": attempts, "code": 0}. attempt is the one that follows,
// attempts the most that will be made.
QString retryMessage(int attempt, int attempts);

} // namespace worker
} // namespace velmor
