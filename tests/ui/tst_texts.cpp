// What the window writes for a person, as tables: the advice for every
// cause of failure, and the download's sizes, speed and time left.
#include "downloadmeter.h"
#include "failureadvice.h"
#include "sizetext.h"

#include <QJsonDocument>
#include <QRegExp>
#include <QtTest>

using velmor::ui::adviseFailure;
using velmor::ui::FailureAdvice;

namespace {

// A typing mistake in a row's JSON does not fail here: fromJson() then gives a null document and
// object() an empty object, so the row silently tests the case without a known cause.
QJsonObject cause(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The sentences a failed step reports, passed in as the message. Rows with a known cause expect
// other words back, which shows the message was replaced and not just passed on.
const QString kDownloadFailed = QStringLiteral("下载文件失败，请确认网络正常！");
const QString kUpdateFailed = QStringLiteral("获取更新信息错误，请联系客服！");

} // namespace

// Qt Test pairs the slots by name: advice_data() fills the table and advice() then runs once per
// row, likewise for sizes. Renaming one of a pair without the other leaves the test without its
// rows.
class TestTexts : public QObject
{
    Q_OBJECT

private slots:
    void advice_data();
    void advice();
    void sizes_data();
    void sizes();
    void downloadLabel();
};

// Each row gives the failed step's id, its message and the cause, then the two lines expected and
// whether another folder is offered. The values must follow the order and types of the columns; a
// plain string literal is stored as a QString.
void TestTexts::advice_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonObject>("cause");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("changeFolder");

    // Differs from kDownloadFailed by one word (安装包 for 文件), so the rows using it also notice when
    // the message comes back unchanged.
    const QString checkNetwork = QStringLiteral("下载安装包失败，请确认网络正常！");
    QTest::newRow("no network, update information")
        << 1001 << kUpdateFailed << cause(R"({"kind": "no-connection"})")
        << "网络未连接，请检查网络后重试" << "连上网络后，点击“重试”继续安装。" << false;
    QTest::newRow("no network, download")
        << 1002 << kDownloadFailed << cause(R"({"kind": "no-connection"})")
        << "网络未连接，请检查网络后重试" << "连上网络后，点击“重试”继续安装。" << false;
    QTest::newRow("connection lost")
        << 1002 << kDownloadFailed << cause(R"({"kind": "connection-lost"})")
        << checkNetwork << "与服务器的连接中断了，请检查网络后点击“重试”。" << false;
    QTest::newRow("host not found, update information")
        << 1001 << kUpdateFailed << cause(R"({"kind": "host-not-found", "host": "a.example"})")
        << "获取更新信息失败，请确认网络正常！" << "找不到安装服务器，请检查网络连接后点击“重试”。" << false;
    QTest::newRow("time-out")
        << 1002 << kDownloadFailed << cause(R"({"kind": "timeout", "seconds": 30})")
        << checkNetwork << "服务器 30 秒内没有响应，请检查网络后点击“重试”。" << false;
    // Without "seconds" the sentence must turn vague instead of naming a wait of 0 seconds.
    QTest::newRow("time-out, seconds unknown")
        << 1002 << kDownloadFailed << cause(R"({"kind": "timeout"})")
        << checkNetwork << "服务器长时间没有响应，请检查网络后点击“重试”。" << false;
    QTest::newRow("refused")
        << 1001 << kUpdateFailed << cause(R"({"kind": "connection-refused", "host": "a.example"})")
        << "获取更新信息失败，请稍后重试！" << "服务器暂时无法访问，请过几分钟点击“重试”。" << false;
    QTest::newRow("server error")
        << 1002 << kDownloadFailed << cause(R"({"kind": "http", "status": 503})")
        << "下载安装包失败，请稍后重试！" << "服务器暂时繁忙或正在维护，请过几分钟点击“重试”。" << false;
    QTest::newRow("too many requests")
        << 1001 << kUpdateFailed << cause(R"({"kind": "http", "status": 429})")
        << "获取更新信息失败，请稍后重试！" << "服务器暂时繁忙或正在维护，请过几分钟点击“重试”。" << false;
    QTest::newRow("package not found")
        << 1002 << kDownloadFailed << cause(R"({"kind": "http", "status": 404})")
        << "安装包暂时无法获取，请联系客服！" << "服务器上没有找到当前版本的安装包，重试无法解决。" << false;
    QTest::newRow("package gone")
        << 1002 << kDownloadFailed << cause(R"({"kind": "http", "status": 410})")
        << "安装包暂时无法获取，请联系客服！" << "服务器上没有找到当前版本的安装包，重试无法解决。" << false;
    // The same 404 as for the package, but id 1001 instead of 1002: the id decides what the
    // sentence says is missing.
    QTest::newRow("update information not found")
        << 1001 << kUpdateFailed << cause(R"({"kind": "http", "status": 404})")
        << "更新信息暂时无法获取，请联系客服！" << "服务器上没有找到当前版本的更新信息，重试无法解决。" << false;
    QTest::newRow("forbidden")
        << 1002 << kDownloadFailed << cause(R"({"kind": "http", "status": 403})")
        << "下载安装包失败，请联系客服！" << "服务器拒绝了安装程序的请求，重试无法解决。" << false;
    QTest::newRow("certificate")
        << 1002 << kDownloadFailed << cause(R"({"kind": "certificate", "host": "a.example"})")
        << "无法安全地连接服务器" << "服务器的安全证书不受信任。请检查电脑的日期、时间和网络代理设置后重试。" << false;
    // 223346688 / 1048576 is exactly 213 and 52428800 / 1048576 is 50, shown with a tenth because
    // it is below 100. The doubled backslash is JSON's escape inside the raw string; the folder
    // itself has single ones.
    QTest::newRow("install disk full")
        << 1003 << QStringLiteral("磁盘空间不足，请清理磁盘后重试！")
        << cause(R"({"kind": "disk-full", "folder": "D:\\Velmor\\", "needed": 223346688, "free": 52428800})")
        << "磁盘空间不足，请清理磁盘后重试！"
        << "安装需要 213 MB，D:\\Velmor\\ 只剩 50.0 MB。可以清理磁盘，或点击“更改安装位置”换一个磁盘。" << true;
    QTest::newRow("install disk full, figures unknown")
        << 1003 << QStringLiteral("安装文件失败，请关闭客户端后重试！")
        << cause(R"({"kind": "disk-full", "folder": "/opt/Velmor/"})")
        << "磁盘空间不足，请清理磁盘后重试！"
        << "/opt/Velmor/ 所在的磁盘已满。可以清理磁盘，或点击“更改安装位置”换一个磁盘。" << true;
    // Disk-full again, but with id 1002 the full folder is the one the package is saved in.
    // Changing the install location would not free space there, so it is not offered.
    QTest::newRow("package folder full")
        << 1002 << QStringLiteral("写入文件失败，请确认磁盘空间充足！")
        << cause(R"({"kind": "disk-full", "folder": "/home/u/Downloads", "free": 4096})")
        << "磁盘空间不足，请清理磁盘后重试！"
        << "保存安装包的文件夹 /home/u/Downloads 只剩 4.0 KB，请清理该磁盘后点击“重试”。" << false;
    QTest::newRow("access denied")
        << 1003 << QStringLiteral("创建文件失败，请确认是否拥有管理员权限！")
        << cause(R"({"kind": "access-denied", "folder": "C:\\Windows\\Velmor\\"})")
        << "无法写入安装位置" << "没有权限写入 C:\\Windows\\Velmor\\，请点击“更改安装位置”选择其他文件夹。" << true;
    QTest::newRow("damaged package")
        << 1003 << QStringLiteral("安装包已损坏，请重新运行安装程序！") << cause(R"({"kind": "package-damaged"})")
        << "安装包已损坏，请重新下载！" << "下载的文件不完整或已损坏，点击“重试”会重新下载。" << false;
    QTest::newRow("package check failed")
        << 1002 << QStringLiteral("安装包校验失败，请重新运行安装程序！") << cause(R"({"kind": "check-failed"})")
        << "安装包校验失败，请重新下载！"
        << "下载的安装包与发布的不一致，可能不完整或被改动过。点击“重试”会重新下载。" << false;
    QTest::newRow("no known cause: the step's sentence")
        << 1001 << kUpdateFailed << QJsonObject() << kUpdateFailed << "点击“重试”再试一次。" << false;
    // A kind the advice does not know falls back to the step's own sentence, as an empty cause
    // does.
    QTest::newRow("unknown kind")
        << 1003 << QStringLiteral("安装文件失败，请关闭客户端后重试！") << cause(R"({"kind": "solar-flare"})")
        << "安装文件失败，请关闭客户端后重试！" << "点击“重试”再试一次。" << false;
    // With an unlisted id and neither message nor cause, the box must still have a first line.
    QTest::newRow("no texts at all") << 7 << QString() << QJsonObject() << "安装失败" << "点击“重试”再试一次。" << false;
}

void TestTexts::advice()
{
    // QFETCH finds a column by the variable's name and type, so both must match the addColumn()
    // calls.
    QFETCH(int, id);
    QFETCH(QString, message);
    QFETCH(QJsonObject, cause);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, changeFolder);

    const FailureAdvice advice = adviseFailure(id, message, cause);
    QCOMPARE(advice.firstLine, first);
    QCOMPARE(advice.secondLine, second);
    QCOMPARE(advice.offerChangeFolder, changeFolder);
    QVERIFY(!advice.cancelled);

    // Written for a person: no codes, no library words. Latin letters only
    // in units and in the folder the cause names.
    const QString folder = cause.value("folder").toString();
    // Taken by value, because the removals below edit the line and the advice must stay as it was.
    for (QString line : {advice.firstLine, advice.secondLine}) {
        line.remove(folder);
        // Sizes go before both checks: "213 MB" would trip the one for letters and the one for
        // three digits. "30 秒" stays in and passes with its two digits.
        line.remove(QRegExp(QStringLiteral("\\d+(\\.\\d)? (B|KB|MB|GB)")));
        QVERIFY2(!line.contains(QRegExp(QStringLiteral("[A-Za-z]"))), qPrintable(line));
        // No status or error number either.
        QVERIFY2(!line.contains(QRegExp(QStringLiteral("\\d{3}"))), qPrintable(line));
    }
}

void TestTexts::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(512) << "512 B";
    QTest::newRow("kilobytes") << qint64(4096) << "4.0 KB";
    QTest::newRow("tenths of megabytes") << qint64(13107200) << "12.5 MB";
    QTest::newRow("whole from 100 on") << qint64(223346688) << "213 MB";
    // 104805376 bytes are about 99.9502 MB. Choosing the format before rounding would give "100.0
    // MB", so the rounded value has to decide.
    QTest::newRow("rounds up to 100") << qint64(104805376) << "100 MB";
    // The qint64 comes first so that the product, 3221225472, is computed in 64 bits; it would
    // overflow an int.
    QTest::newRow("gigabytes") << qint64(3) * 1024 * 1024 * 1024 / 2 << "1.5 GB";
}

void TestTexts::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(velmor::ui::sizeText(bytes), text);
}

// Time is passed to add() as milliseconds, so the test plays whole downloads without waiting. The
// order of the samples matters, since later expectations build on the earlier ones.
void TestTexts::downloadLabel()
{
    velmor::ui::DownloadMeter meter;
    QCOMPARE(meter.text(), QString());
    const qint64 total = 223346688; // 213 MB
    // The first second: sizes only, the speed is not known yet.
    meter.add(0, total, 0);
    meter.add(500, total, 2184533);
    QCOMPARE(meter.text(), QStringLiteral("2.1 MB / 213 MB"));
    // 12.5 MB in three seconds: 4.2 MB/s.
    meter.add(1000, total, 4369067);
    meter.add(2000, total, 8738133);
    meter.add(3000, total, 13107200);
    // The exact speed is 4369066.67 bytes a second, hence a tolerance and not an equality.
    QVERIFY(qAbs(meter.speed() - 13107200 / 3.0) < 1);
    // Left are 210239488 bytes, which at that speed take 48.1 seconds; the expected 49 shows that
    // the time is rounded up.
    QCOMPARE(meter.text(), QStringLiteral("12.5 MB / 213 MB · 4.2 MB/s · 剩余 49 秒"));

    // The speed is that of the last seconds: a stall shows.
    for (int second = 4; second <= 9; ++second)
        meter.add(second * 1000, total, 13107200);
    // The bytes last grew up to 3000 ms and it is now 9000, so the speed may look back six seconds
    // at most. At speed 0 no time left can be computed, and that part is dropped.
    QCOMPARE(meter.text(), QStringLiteral("12.5 MB / 213 MB · 0 B/s"));

    // Unknown size: no time left. A download that starts over measures anew.
    meter.reset();
    // A total of -1 stands for an unknown size: the text then has no "/ total" either.
    meter.add(0, -1, 0);
    meter.add(2000, -1, 2 * 1024 * 1024);
    QCOMPARE(meter.text(), QStringLiteral("2.0 MB · 1.0 MB/s"));
    // The count falls from 2 MB to 1024 bytes without a reset(). The meter has to notice this
    // itself and drop the old samples, or the speed would come out negative; until enough new time
    // has passed it shows the size alone.
    meter.add(2500, -1, 1024);
    QCOMPARE(meter.text(), QStringLiteral("1.0 KB"));
}

// These tests touch no widgets, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestTexts)
#include "tst_texts.moc"
