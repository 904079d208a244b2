/*
 * Picks one explanatory sentence for a failure by comparing the cause's "kind" with the known
 * names, and fills in the host, folder, seconds or HTTP status where the sentence has room for it.
 * A kind that is not tested here falls through to the caller's error text, unchanged.
 */
#include "failuredetail.h"

#include "failurecause.h"

namespace velmor {
namespace ui {

namespace worker = velmor::worker;

QString failureDetail(const QJsonObject &cause, const QString &error)
{
    const QString kind = cause.value(QStringLiteral("kind")).toString();
    const QString host = cause.value(QStringLiteral("host")).toString();
    const auto is = [&kind](const char *name) { return kind == QLatin1String(name); };

    if (is(worker::kCauseNoConnection))
        return QStringLiteral("无法连接网络，请检查网络连接后重试。");
    if (is(worker::kCauseConnectionLost))
        return QStringLiteral("与服务器的连接意外中断，请检查网络后重试。");
    if (is(worker::kCauseHostNotFound))
        return QStringLiteral("找不到服务器 %1，请检查网络连接或 DNS 设置。").arg(host);
    if (is(worker::kCauseConnectionRefused))
        return QStringLiteral("服务器 %1 拒绝了连接，请稍后重试。").arg(host);
    if (is(worker::kCauseTimeout)) {
        // Absent seconds read as 0, which would make a senseless sentence, so the number is shown
        // only when it is above 0.
        const int seconds = cause.value(QStringLiteral("seconds")).toInt();
        if (seconds > 0)
            return QStringLiteral("服务器 %1 秒内没有响应，请检查网络后重试。").arg(seconds);
        return QStringLiteral("服务器长时间没有响应，请检查网络后重试。");
    }
    if (is(worker::kCauseHttpStatus)) {
        const int status = cause.value(QStringLiteral("status")).toInt();
        // 500 and above is put down to the server: 503 reads "服务器出错（HTTP 503）". Lower codes, such
        // as 403, are worded as a refusal.
        if (status >= 500)
            return QStringLiteral("服务器出错（HTTP %1），请稍后重试。").arg(status);
        return QStringLiteral("服务器拒绝了请求（HTTP %1），请稍后重试。").arg(status);
    }
    if (is(worker::kCauseCertificate))
        return QStringLiteral("服务器 %1 的安全证书不受信任，无法建立安全连接。").arg(host);
    if (is(worker::kCauseDiskFull))
        return QStringLiteral("磁盘空间不足（%1），请清理磁盘后重试。")
            .arg(cause.value(QStringLiteral("folder")).toString());
    if (is(worker::kCausePackageDamaged))
        return QStringLiteral("下载的安装包已损坏，无法解压。");
    if (is(worker::kCauseCheckFailed))
        return QStringLiteral("下载的安装包与发布的不一致，可能不完整或已被篡改。");
    // Reached by an empty kind as well as by one that has no sentence above, so the result is
    // empty when error is.
    return error;
}

} // namespace ui
} // namespace velmor
