/*
 * Turns outcomes of the worker's steps into JSON text. Each builder fills a QJsonObject and hands
 * it to messageText, except installDirectoryFailure, which goes through failureMessageWithCause.
 * Code -1 marks a failure, 0 anything else.
 */
#include "workermessages.h"

#include "failurecause.h"

#include <QDir>

#include <QJsonDocument>

namespace velmor {
namespace worker {

// The extern declarations in the header give these const arrays external linkage; without that
// include they would be local to this file.
const char kTextUpdateInfoFailed[] = "获取更新信息错误，请联系客服！";
const char kTextCreateFileFailed[] = "创建文件失败，请确认是否拥有管理员权限！";
const char kTextDownloadFailed[] = "下载文件失败，请确认网络正常！";
const char kTextWriteFileFailed[] = "写入文件失败，请确认磁盘空间充足！";
const char kTextPackageDamaged[] = "安装包已损坏，请重新运行安装程序！";
const char kTextPackageCheckFailed[] = "安装包校验失败，请重新运行安装程序！";
const char kTextInstallFilesFailed[] = "安装文件失败，请关闭客户端后重试！";
const char kTextDiskFull[] = "磁盘空间不足，请清理磁盘后重试！";

QString messageText(const QJsonObject &object)
{
    // toJson returns UTF-8 bytes, so fromUtf8 is needed to keep the Chinese sentences intact.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString failureMessage(const QString &message, const QString &error)
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), -1);
    object.insert(QStringLiteral("message"), message);
    object.insert(QStringLiteral("error"), error);
    return messageText(object);
}

QString installDirectoryFailure(const QString &installPath)
{
    // An empty path gives an empty cause object, as there is no folder to name.
    return failureMessageWithCause(QString::fromUtf8(kTextCreateFileFailed), QStringLiteral("创建安装目录失败"),
                                   installPath.isEmpty()
                                       ? QJsonObject()
                                       : accessDeniedCause(QDir::toNativeSeparators(installPath)));
}

QString progressMessage(qint64 total, qint64 received)
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), 0);
    // Both counts are passed on unchecked, so a total of 0 is sent as 0.
    object.insert(QStringLiteral("total"), total);
    object.insert(QStringLiteral("recv"), received);
    return messageText(object);
}

QString completionMessage()
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), 0);
    return messageText(object);
}

QString retryMessage(int attempt, int attempts)
{
    QJsonObject object;
    // Shares code 0 with progress and completion, so only the keys tell them apart:
    // retryMessage(2, 3) carries attempt 2 and attempts 3.
    object.insert(QStringLiteral("code"), 0);
    object.insert(QStringLiteral("attempt"), attempt);
    object.insert(QStringLiteral("attempts"), attempts);
    return messageText(object);
}

} // namespace worker
} // namespace velmor
