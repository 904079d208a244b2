/*
 * Turns a failure cause into the lines the user reads. adviseFailure takes the "kind" out of the
 * cause object and walks down a row of tests; the first match builds the answer and returns at
 * once. Kinds that need more than a fixed sentence go on to httpAdvice or diskFullAdvice, which
 * read further fields such as "status", "folder" or "free". Answers are put together by lines(),
 * so the flags stay false unless a branch sets them. Nothing is stored between calls: the same
 * arguments give the same advice.
 */
#include "failureadvice.h"

#include "failurecause.h"
#include "sizetext.h"

namespace velmor {
namespace ui {

namespace worker = velmor::worker;

namespace {

constexpr int kUpdateInfo = 1001;
constexpr int kDownload = 1002;

// The step that failed, as the first line names it.
QString stepName(int messageId)
{
    // An id other than 1001 gets the download wording, so a caller with a third step must not
    // expect a name of its own here.
    return messageId == kUpdateInfo ? QStringLiteral("获取更新信息") : QStringLiteral("下载安装包");
}

QString networkFirstLine(int messageId)
{
    // Shared by the causes that the user's own network may explain: a lost connection, a host not
    // found and a timeout. A refused connection takes stepName directly, because its advice is to
    // wait, not to check the network.
    return stepName(messageId) + QStringLiteral("失败，请确认网络正常！");
}

// changeFolder defaults to false; a full disk after the download step and a denied folder are the
// two cases that pass true.
FailureAdvice lines(const QString &first, const QString &second, bool changeFolder = false)
{
    FailureAdvice advice;
    advice.firstLine = first;
    advice.secondLine = second;
    advice.offerChangeFolder = changeFolder;
    return advice;
}

FailureAdvice httpAdvice(int messageId, int status)
{
    // These two say that the file is not there, so the text tells the user that a retry will not
    // help. The test stands before the general refusal at the end, which would otherwise take
    // them.
    if (status == 404 || status == 410) {
        const QString what = messageId == kUpdateInfo ? QStringLiteral("更新信息") : QStringLiteral("安装包");
        return lines(what + QStringLiteral("暂时无法获取，请联系客服！"),
                     QStringLiteral("服务器上没有找到当前版本的") + what + QStringLiteral("，重试无法解决。"));
    }
    // Passing trouble on the server: 503 and 429 both end here and ask for a retry in a few
    // minutes.
    if (status >= 500 || status == 429)
        return lines(stepName(messageId) + QStringLiteral("失败，请稍后重试！"),
                     QStringLiteral("服务器暂时繁忙或正在维护，请过几分钟点击“重试”。"));
    // What is left, such as 403, counts as a refusal. A cause without a "status" arrives as 0 and
    // ends here too.
    return lines(stepName(messageId) + QStringLiteral("失败，请联系客服！"),
                 QStringLiteral("服务器拒绝了安装程序的请求，重试无法解决。"));
}

FailureAdvice diskFullAdvice(int messageId, const QJsonObject &cause)
{
    const QString folder = cause.value(QStringLiteral("folder")).toString();
    // JSON numbers are doubles, hence the cast. The default of -1 marks a field that is absent or
    // not a number, so that a real 0 in "free" still counts as known.
    const qint64 needed = qint64(cause.value(QStringLiteral("needed")).toDouble(-1));
    const qint64 free = qint64(cause.value(QStringLiteral("free")).toDouble(-1));
    const QString first = QStringLiteral("磁盘空间不足，请清理磁盘后重试！");
    // Returns without the folder offer; the other steps go on below and make it.
    if (messageId == kDownload) {
        // The package is written beside the installer: another install
        // folder would not help.
        QString second = free >= 0 ? QStringLiteral("保存安装包的文件夹 %1 只剩 %2，").arg(folder, sizeText(free))
                                   : QStringLiteral("保存安装包的文件夹 %1 已满，").arg(folder);
        return lines(first, second + QStringLiteral("请清理该磁盘后点击“重试”。"));
    }
    QString second;
    // Both figures must be known, and a need of 0 says nothing. With needed 500 and free 0 the
    // sentence gives both sizes; with free at -1 it names the folder only. The three-argument
    // arg() fills all places in one pass, so a "%1" inside a folder name is not replaced again.
    if (needed > 0 && free >= 0)
        second = QStringLiteral("安装需要 %1，%2 只剩 %3。").arg(sizeText(needed), folder, sizeText(free));
    else
        second = QStringLiteral("%1 所在的磁盘已满。").arg(folder);
    return lines(first, second + QStringLiteral("可以清理磁盘，或点击“更改安装位置”换一个磁盘。"), true);
}

} // namespace

FailureAdvice adviseFailure(int messageId, const QString &message, const QJsonObject &cause)
{
    const QString kind = cause.value(QStringLiteral("kind")).toString();
    // Compares the whole kind, with case. A cause without a kind reads as an empty string.
    const auto is = [&kind](const char *name) { return kind == QLatin1String(name); };

    // The one branch that sets cancelled. Its second line stays empty, so a reader of the advice
    // must cope with that.
    if (is(worker::kCauseCancelled)) {
        FailureAdvice advice = lines(QStringLiteral("安装已取消"), QString());
        advice.cancelled = true;
        return advice;
    }
    if (is(worker::kCauseNoConnection))
        return lines(QStringLiteral("网络未连接，请检查网络后重试"),
                     QStringLiteral("连上网络后，点击“重试”继续安装。"));
    if (is(worker::kCauseConnectionLost))
        return lines(networkFirstLine(messageId), QStringLiteral("与服务器的连接中断了，请检查网络后点击“重试”。"));
    if (is(worker::kCauseHostNotFound))
        return lines(networkFirstLine(messageId), QStringLiteral("找不到安装服务器，请检查网络连接后点击“重试”。"));
    if (is(worker::kCauseTimeout)) {
        // A missing value reads as 0 and selects the sentence without a number; 30 gives "服务器 30
        // 秒内没有响应".
        const int seconds = cause.value(QStringLiteral("seconds")).toInt();
        return lines(networkFirstLine(messageId),
                     seconds > 0 ? QStringLiteral("服务器 %1 秒内没有响应，请检查网络后点击“重试”。").arg(seconds)
                                 : QStringLiteral("服务器长时间没有响应，请检查网络后点击“重试”。"));
    }
    if (is(worker::kCauseConnectionRefused))
        return lines(stepName(messageId) + QStringLiteral("失败，请稍后重试！"),
                     QStringLiteral("服务器暂时无法访问，请过几分钟点击“重试”。"));
    if (is(worker::kCauseHttpStatus))
        return httpAdvice(messageId, cause.value(QStringLiteral("status")).toInt());
    if (is(worker::kCauseCertificate))
        return lines(QStringLiteral("无法安全地连接服务器"),
                     QStringLiteral("服务器的安全证书不受信任。请检查电脑的日期、时间和网络代理设置后重试。"));
    if (is(worker::kCauseDiskFull))
        return diskFullAdvice(messageId, cause);
    if (is(worker::kCauseAccessDenied))
        return lines(QStringLiteral("无法写入安装位置"),
                     QStringLiteral("没有权限写入 %1，请点击“更改安装位置”选择其他文件夹。")
                         .arg(cause.value(QStringLiteral("folder")).toString()),
                     true);
    if (is(worker::kCausePackageDamaged))
        return lines(QStringLiteral("安装包已损坏，请重新下载！"),
                     QStringLiteral("下载的文件不完整或已损坏，点击“重试”会重新下载。"));
    if (is(worker::kCauseCheckFailed))
        return lines(QStringLiteral("安装包校验失败，请重新下载！"),
                     QStringLiteral("下载的安装包与发布的不一致，可能不完整或被改动过。点击“重试”会重新下载。"));

    // No known cause: the step's own sentence, and what can be done.
    return lines(message.isEmpty() ? QStringLiteral("安装失败") : message,
                 QStringLiteral("点击“重试”再试一次。"));
}

} // namespace ui
} // namespace velmor
