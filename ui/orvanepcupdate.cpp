#include "orvanepcupdate.h"

#include "agreementtext.h"
#include "clientstart.h"
#include "debuglog.h"
#include "installpaths.h"
#include "kqinstallthread.h"
#include "pictures.h"
#include "platform/shell.h"
#include "controlpainting.h"
#include "failureadvice.h"
#include "focusring.h"
#include "folderpicker.h"
#include "linkaccessibility.h"
#include "registry.h"
#include "storedpath.h"
#include "systemregistration.h"
#include "windowdialog.h"
#include "workerobserver.h"
#include "workerresult.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace {
constexpr int kBannerIntervalMs = 5000;
constexpr int kBannerPictureCount = 2;
constexpr int kAgreementGap = 2; // between the agreement box's text and the links

const QString &installText()
{
    static const QString text = QStringLiteral("立即安装");
    return text;
}

// What screen readers hear when the window changes its page.
const char kPageOptions[] = "安装选项";
const char kPageProgress[] = "正在安装";
const char kPageCompleted[] = "安装完成，按回车键打开Velmor云电脑";
const char kPageFailed[] = "安装失败";
} // namespace

OrvanePCUpDate::OrvanePCUpDate(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    // The task bar and screen readers name the window by its title.
    setWindowTitle(QStringLiteral("Velmor云电脑 安装程序"));
#ifndef Q_OS_WIN
    // On Windows the platform plugin takes the executable's icon resource.
    setWindowIcon(QIcon(QStringLiteral(":/img/icon")));
#endif
    resize(600, 426);
    m_clock.start();

    m_pTimer = new QTimer(this);
    m_pTimer->start(kBannerIntervalMs);
    connect(m_pTimer, &QTimer::timeout, m_pTimer, [this] { showNextBannerPicture(); });

    m_pLabelTimer = new QTimer(this);
    m_pLabelTimer->setSingleShot(true);
    connect(m_pLabelTimer, &QTimer::timeout, m_pLabelTimer, [this] {
        m_nLabelShownMs = m_clock.elapsed();
        showProgressText(m_downloadMeter.text());
    });

    m_pLbBackImg = new QLabel(this);
    m_pLbBackImg->setObjectName(QStringLiteral("m_pLbBackImg"));
    m_pLbBackImg->move(0, 0);
    showBackgroundPicture(QStringLiteral(":/img/img1"));
    velmor::ui::onPixelRatioChange(this, [this] { showBackgroundPicture(m_strBackImg); });

    m_pLbSplit = new QLabel(this);
    m_pLbSplit->setObjectName(QStringLiteral("m_pLbSplit"));
    m_pLbSplit->move(0, 323);

    m_pBtnClose = new QPushButton(this);
    m_pBtnClose->setObjectName(QStringLiteral("m_pBtnClose"));
    m_pBtnClose->move(564, 14);
    velmor::ui::paintAsWindowControl(m_pBtnClose);
    // Controls take the focus from the keyboard only (Tab), so that a
    // mouse click leaves no focus ring on them.
    m_pBtnClose->setFocusPolicy(Qt::TabFocus);
    m_pBtnClose->setAccessibleName(QStringLiteral("关闭"));
    m_pBtnClose->setAccessibleDescription(QStringLiteral("关闭安装程序"));
    connect(m_pBtnClose, &QPushButton::clicked, m_pBtnClose, [this] { onCloseClicked(); });

    m_pLbTip = new QLabel(QStringLiteral("正在安装Velmor云电脑"), this);
    m_pLbTip->setObjectName(QStringLiteral("pLbTip"));
    m_pLbTip->move(60, 353);
    m_pLbTip->hide();

    m_pLbProgress = new QLabel(QStringLiteral("0%"), this);
    m_pLbProgress->setObjectName(QStringLiteral("m_pLbProgress"));
    m_pLbProgress->move(490, 353);
    m_pLbProgress->setAlignment(Qt::AlignRight);
    m_pLbProgress->setAccessibleDescription(QStringLiteral("安装进度"));
    m_pLbProgress->hide();

    m_pPbDownload = new QProgressBar(this);
    m_pPbDownload->setObjectName(QStringLiteral("m_pPbDownload"));
    m_pPbDownload->move(60, 388);
    m_pPbDownload->setMaximum(100);
    m_pPbDownload->setMinimum(0);
    m_pPbDownload->setTextVisible(false);
    m_pPbDownload->setAccessibleName(QStringLiteral("安装进度"));
    m_pPbDownload->hide();

    m_pBtnInstall = new QPushButton(installText(), this);
    m_pBtnInstall->setObjectName(QStringLiteral("m_pBtnInstall"));
    m_pBtnInstall->move(211, 305);
    velmor::ui::paintAsWindowControl(m_pBtnInstall);
    m_pBtnInstall->setFocusPolicy(Qt::TabFocus);
    m_pBtnInstall->setAccessibleDescription(QStringLiteral("安装Velmor云电脑"));
    connect(m_pBtnInstall, &QPushButton::clicked, m_pBtnInstall, [this] { onInstallClicked(); });

    m_pCbAgree = new QCheckBox(QStringLiteral("我已仔细阅读并同意"), this);
    m_pCbAgree->setObjectName(QStringLiteral("m_pCbAgree"));
    m_pCbAgree->move(30, 380);
    velmor::ui::paintAsWindowControl(m_pCbAgree);
    m_pCbAgree->setFocusPolicy(Qt::TabFocus);
    // What is agreed to, as the box and the links beside it read together.
    m_pCbAgree->setAccessibleName(
        QStringLiteral("我已仔细阅读并同意《Velmor云游戏许可及服务协议》和《隐私保护指引》"));

    m_pLbProtocol = new QLabel(velmor::ui::agreementRichText(), this);
    m_pLbProtocol->setObjectName(QStringLiteral("m_pLbProtocol"));
    m_pLbProtocol->move(160, 380);
    // A wider font than planned (another font standing in for the
    // stylesheet's) must not run the box's text into the links: they then
    // start right after it.
    {
        const int agreeEnd = m_pCbAgree->x() + m_pCbAgree->sizeHint().width() + kAgreementGap;
        if (agreeEnd > m_pLbProtocol->x())
            m_pLbProtocol->move(agreeEnd, m_pLbProtocol->y());
    }
    m_pLbProtocol->setAlignment(Qt::AlignLeft);
    // Tab moves from link to link; Enter or Space opens the focused one.
    m_pLbProtocol->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_pLbProtocol->setFocusPolicy(Qt::TabFocus);
    {
        // The toolkit's own mark of the focused link, a dotted frame in the
        // text colour, gives way to the focus ring.
        QPalette palette = m_pLbProtocol->palette();
        palette.setColor(QPalette::WindowText, Qt::transparent);
        m_pLbProtocol->setPalette(palette);
    }
    velmor::ui::makeLinksAccessible(m_pLbProtocol, "服务协议与隐私保护指引");
    connect(m_pLbProtocol, &QLabel::linkActivated, m_pLbProtocol, [](const QString &link) {
        QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
    });

    m_pBtnCustom = new QPushButton(QStringLiteral("自定义安装"), this);
    m_pBtnCustom->setObjectName(QStringLiteral("m_pBtnCustom"));
    m_pBtnCustom->move(484, 378);
    velmor::ui::paintAsWindowControl(m_pBtnCustom);
    m_pBtnCustom->setFocusPolicy(Qt::TabFocus);
    m_pBtnCustom->setAccessibleDescription(QStringLiteral("选择安装位置"));
    m_pBtnCustom->setLayoutDirection(Qt::RightToLeft);
    m_pBtnCustom->setIconSize(QSize(20, 20));
    m_pBtnCustom->setIcon(QIcon(QStringLiteral(":/img/down")));
    connect(m_pBtnCustom, &QPushButton::clicked, m_pBtnCustom, [this] { onCustomClicked(); });

    // The install directory: the one recorded by an earlier installation,
    // or the product folder under Program Files.
    const QString programFiles = QString::fromStdString(velmor::platform::programFilesFolder());
    const auto userKey = velmor::ui::openRegistryKey(QString::fromLatin1(velmor::ui::kUserKey));
    const QString storedPath = velmor::ui::trustedStoredPath(userKey->value(QStringLiteral("path")).toString());
    const QString installPath =
        storedPath.isEmpty() ? velmor::ui::defaultInstallDirectory(programFiles) : storedPath;

    m_pEdtInstallPath = new QLineEdit(installPath, this);
    m_pEdtInstallPath->setObjectName(QStringLiteral("m_pEdtInstallPath"));
    m_pEdtInstallPath->move(30, 414);
    m_pEdtInstallPath->setReadOnly(true);
    m_pEdtInstallPath->setFocusPolicy(Qt::TabFocus);
    m_pEdtInstallPath->setAccessibleName(QStringLiteral("安装位置"));
    m_pEdtInstallPath->hide();

    m_pBtnSelectPath = new QPushButton(QStringLiteral("浏览"), this);
    m_pBtnSelectPath->setObjectName(QStringLiteral("m_pBtnSelectPath"));
    m_pBtnSelectPath->move(502, 414);
    velmor::ui::paintAsWindowControl(m_pBtnSelectPath);
    m_pBtnSelectPath->setFocusPolicy(Qt::TabFocus);
    m_pBtnSelectPath->setAccessibleName(QStringLiteral("浏览安装位置"));
    m_pBtnSelectPath->hide();
    connect(m_pBtnSelectPath, &QPushButton::clicked, m_pBtnSelectPath,
            [this, programFiles] { onSelectPathClicked(programFiles); });

    // Tab goes through the controls in reading order, the close button
    // last. The window joins the focus chain while it is ordered: without
    // a stop of its own it would count the close button, created first,
    // as already following the install button.
    setFocusPolicy(Qt::TabFocus);
    setTabOrder(m_pCbAgree, m_pLbProtocol);
    setTabOrder(m_pLbProtocol, m_pBtnCustom);
    setTabOrder(m_pBtnCustom, m_pEdtInstallPath);
    setTabOrder(m_pEdtInstallPath, m_pBtnSelectPath);
    setTabOrder(m_pBtnSelectPath, m_pBtnInstall);
    setTabOrder(m_pBtnInstall, m_pBtnClose);
    setFocusPolicy(Qt::NoFocus);
    new velmor::ui::FocusRing(this);

    // The window itself takes the keyboard focus when it opens, so that no
    // control starts out with a focus ring; Tab still reaches them all.
    setFocus();

    // An earlier installation is updated at once, without a question.
    if (!storedPath.isEmpty()) {
        hideOptions();
        VELMOR_LOG << m_pEdtInstallPath->text();
        startInstallWorker();
        m_pLbTip->setText(QStringLiteral("正在更新Velmor云电脑"));
    }
}

OrvanePCUpDate::~OrvanePCUpDate() = default;

void OrvanePCUpDate::showNextBannerPicture()
{
    showBackgroundPicture(QStringLiteral(":/img/img%1").arg(m_nImgIndex));
    if (++m_nImgIndex > kBannerPictureCount)
        m_nImgIndex = 1;
}

void OrvanePCUpDate::showBackgroundPicture(const QString &path)
{
    m_strBackImg = path;
    m_pLbBackImg->setAccessibleName(path == QLatin1String(":/img/fulfill") ? QStringLiteral("安装完成")
                                                                           : QStringLiteral("Velmor云电脑"));
    QPixmap picture = velmor::ui::loadPicture(path, devicePixelRatioF());
    // The banners size the label; the completion picture is cut to it.
    if (m_pLbBackImg->testAttribute(Qt::WA_Resized))
        picture = velmor::ui::visiblePart(picture, m_pLbBackImg->size());
    m_pLbBackImg->setPixmap(picture);
}

void OrvanePCUpDate::onInstallClicked()
{
    if (m_pBtnInstall->text() == installText()) {
        if (!m_pCbAgree->isChecked()) {
            velmor::ui::WindowMessageBox box(this, velmor::ui::DialogIcon::Information, QStringLiteral("提示"),
                                             QStringLiteral("请仔细阅读并同意服务协议与隐私保护指引"));
            box.addChoice(QMessageBox::Ok, QStringLiteral("确定"));
            box.exec();
            return;
        }
        hideOptions();
        VELMOR_LOG << m_pEdtInstallPath->text();
        startInstallWorker();
        return;
    }

    // Completed: start the installed client and end the installer, whether
    // or not the client could be started.
    velmor::ui::startInstalledClient(this, m_pEdtInstallPath->text());
    closeAfterWorker();
}

void OrvanePCUpDate::onCloseClicked()
{
    if (installRunning()) {
        askCancel();
        return;
    }
    if (m_pBtnInstall->text() == installText()) {
        velmor::ui::WindowMessageBox box(this, velmor::ui::DialogIcon::Question, QStringLiteral("提示"),
                                         QStringLiteral("确定要取消安装并退出吗?"));
        box.addChoice(QMessageBox::Yes, QStringLiteral("退出"));
        QPushButton *stay = box.addChoice(QMessageBox::No, QStringLiteral("继续安装"));
        box.setDefaultButton(stay);
        box.setEscapeButton(stay);
        if (box.exec() == QMessageBox::Yes)
            close();
        return;
    }
    closeAfterWorker();
}

bool OrvanePCUpDate::installRunning() const
{
    return m_pInstallThread && !m_bCancelling && !m_bFailed && m_pInstallThread->isRunning()
           && m_pBtnInstall->text() == installText();
}

void OrvanePCUpDate::askCancel()
{
    velmor::ui::WindowMessageBox box(this, velmor::ui::DialogIcon::Question, QStringLiteral("提示"),
                                     QStringLiteral("确定要取消安装吗？"),
                                     QStringLiteral("已下载的文件会被删除，已安装的版本保持原样。"));
    box.addChoice(QMessageBox::Yes, QStringLiteral("取消安装"));
    QPushButton *goOn = box.addChoice(QMessageBox::No, QStringLiteral("继续安装"));
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    const int answer = box.exec();
    // The run may have ended while the question was open: then its end
    // (completion or failure) stands.
    if (answer != QMessageBox::Yes || !installRunning())
        return;

    m_bCancelling = true;
    m_pBtnClose->hide();
    m_pLabelTimer->stop();
    m_pLbTip->setText(QStringLiteral("正在取消安装…"));
    announcePage(QStringLiteral("正在取消安装"));
    VELMOR_LOG << "cancel requested";
    connect(m_pInstallThread, &QThread::finished, this, [this] { close(); });
    m_pInstallThread->requestInterruption();
    if (m_pInstallThread->isFinished())
        close();
}

void OrvanePCUpDate::onCustomClicked()
{
    if (!m_bCustomOpen) {
        resize(600, 466);
        m_bCustomOpen = true;
        m_pEdtInstallPath->show();
        m_pBtnSelectPath->show();
        m_pBtnCustom->setIcon(QIcon(QStringLiteral(":/img/up")));
    } else {
        resize(600, 426);
        m_bCustomOpen = false;
        m_pEdtInstallPath->hide();
        m_pBtnSelectPath->hide();
        m_pBtnCustom->setIcon(QIcon(QStringLiteral(":/img/down")));
    }
}

void OrvanePCUpDate::onSelectPathClicked(const QString &programFiles)
{
    // The dialog always opens at the Program Files folder.
    const QString folder = velmor::ui::pickFolder(this, QStringLiteral("选择安装路径"), programFiles);
    if (!folder.isEmpty())
        m_pEdtInstallPath->setText(velmor::ui::chosenInstallDirectory(folder));
}

void OrvanePCUpDate::hideOptions()
{
    // The focus leaves the options first: hidden one after the other, they
    // would hand it on to each other and it would stay on a hidden link.
    setFocus();
    m_pBtnClose->hide();
    m_pBtnInstall->hide();
    m_pCbAgree->hide();
    m_pLbProtocol->hide();
    m_pBtnCustom->hide();
    m_pBtnCustom->setIcon(QIcon(QStringLiteral(":/img/down")));
    resize(600, 426);
    m_bCustomOpen = false;
    m_pEdtInstallPath->hide();
    m_pBtnSelectPath->hide();
}

void OrvanePCUpDate::startInstallWorker()
{
    m_bFailed = false;
    m_bCancelling = false;
    m_downloadMeter.reset();
    m_nLabelShownMs = -1;
    m_pInstallThread = new KqInstallThread(m_pEdtInstallPath->text());
    connect(m_pInstallThread, &KqInstallThread::netReqFinish, this, &OrvanePCUpDate::slt_netReqFinish);
    velmor::ui::notifyWorkerStarting(m_pInstallThread, m_pEdtInstallPath->text());
    m_pInstallThread->start(QThread::InheritPriority);

    m_pLbTip->show();
    m_pPbDownload->show();
    m_pLbProgress->show();
    // The way out while it runs: the close button asks to cancel.
    m_pBtnClose->show();
    announcePage(QString::fromUtf8(kPageProgress));
}

void OrvanePCUpDate::slt_netReqFinish(int type, QString data)
{
    // A run that was cancelled or failed has nothing more to say, and a
    // worker replaced by a retry never had.
    if (m_bCancelling || m_bFailed)
        return;
    if (auto *worker = qobject_cast<KqInstallThread *>(sender()); worker && worker != m_pInstallThread)
        return;
    const velmor::ui::WorkerResult result = velmor::ui::parseWorkerResult(data);
    if (result.code != 0) {
        showFailure(type, result);
        return;
    }
    if (result.attempt > 0) {
        // Until data flows again; the bar stays where it was.
        showProgressText(velmor::ui::retryText(result.attempt, result.attempts));
        return;
    }

    switch (type) {
    case 1002:
    case 1003:
        if (const auto value = velmor::ui::progressValue(result.total, result.received, type == 1003)) {
            if (*value >= m_pPbDownload->minimum() && *value <= m_pPbDownload->maximum())
                m_pPbDownload->setValue(*value);
            if (type == 1002) {
                showDownloadProgress(result.total, result.received);
            } else {
                m_pLabelTimer->stop();
                showProgressText(QStringLiteral("%1%").arg(*value));
            }
        } else if (type == 1002 && result.received > 0) {
            showDownloadProgress(-1, result.received); // size not known yet
        }
        break;
    case 1004:
        showCompletion();
        break;
    default:
        break;
    }
}

void OrvanePCUpDate::showProgressText(const QString &text)
{
    const QRect before = m_pLbProgress->geometry();
    m_pLbProgress->setText(text);
    const int width = qMax(before.width(), m_pLbProgress->sizeHint().width());
    m_pLbProgress->setGeometry(before.right() + 1 - width, before.y(), width, before.height());
}

void OrvanePCUpDate::showDownloadProgress(qint64 total, qint64 received)
{
    m_downloadMeter.add(m_clock.elapsed(), total, received);
    const qint64 now = m_clock.elapsed();
    const qint64 due = m_nLabelShownMs < 0 ? now : m_nLabelShownMs + velmor::ui::kProgressLabelIntervalMs;
    if (now >= due) {
        m_pLabelTimer->stop();
        m_nLabelShownMs = now;
        showProgressText(m_downloadMeter.text());
    } else if (!m_pLabelTimer->isActive()) {
        m_pLabelTimer->start(int(due - now));
    }
}

void OrvanePCUpDate::showFailure(int type, const velmor::ui::WorkerResult &result)
{
    // The technical text for whoever reads the log; the user reads what
    // happened and what to do.
    VELMOR_LOG << type << result.message << result.error
               << QJsonDocument(result.cause).toJson(QJsonDocument::Compact);
    const velmor::ui::FailureAdvice advice = velmor::ui::adviseFailure(type, result.message, result.cause);
    if (advice.cancelled) {
        closeAfterWorker();
        return;
    }
    m_bFailed = true;
    m_pTimer->stop();
    m_pLabelTimer->stop();
    m_pBtnClose->hide();
    // The bar shows that it failed, where it stopped.
    m_pPbDownload->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #E5484D; border-radius: 4px; }"));
    showProgressText(QStringLiteral("安装失败"));
    announcePage(QString::fromUtf8(kPageFailed));

    velmor::ui::WindowMessageBox box(this, velmor::ui::DialogIcon::Failure, QStringLiteral("错误"),
                                     advice.firstLine, advice.secondLine);
    QPushButton *retry = box.addChoice(QMessageBox::Retry, QStringLiteral("重试"));
    QPushButton *otherFolder = nullptr;
    if (advice.offerChangeFolder) {
        otherFolder = box.addButton(QStringLiteral("更改安装位置"), QMessageBox::ActionRole);
        otherFolder->setObjectName(QStringLiteral("changeFolder"));
    }
    QPushButton *cancel = box.addChoice(QMessageBox::Cancel, QStringLiteral("取消"));
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();

    if (box.clickedButton() == retry)
        retryInstallation();
    else if (otherFolder && box.clickedButton() == otherFolder)
        backToOptions();
    else
        closeAfterWorker();
}

void OrvanePCUpDate::releaseWorker()
{
    if (!m_pInstallThread)
        return;
    // Its last message was its failure: it is ending its run, or has.
    m_pInstallThread->wait();
    m_pInstallThread->deleteLater();
    m_pInstallThread = nullptr;
}

void OrvanePCUpDate::retryInstallation()
{
    releaseWorker();
    VELMOR_LOG << "retry" << m_pEdtInstallPath->text();
    m_pPbDownload->setStyleSheet(QString());
    m_pPbDownload->setValue(0);
    showProgressText(QStringLiteral("0%"));
    m_pTimer->start();
    startInstallWorker();
}

void OrvanePCUpDate::backToOptions()
{
    releaseWorker();
    m_bFailed = false;
    m_pPbDownload->setStyleSheet(QString());
    m_pPbDownload->setValue(0);
    showProgressText(QStringLiteral("0%"));
    m_pLbTip->hide();
    m_pPbDownload->hide();
    m_pLbProgress->hide();
    m_pTimer->start();

    m_pBtnClose->show();
    m_pBtnInstall->show();
    m_pCbAgree->show();
    m_pLbProtocol->show();
    m_pBtnCustom->show();
    if (!m_bCustomOpen)
        onCustomClicked();
    announcePage(QString::fromUtf8(kPageOptions));
    // Straight to where another folder is chosen; the window takes the
    // keyboard back from the closed box.
    activateWindow();
    m_pBtnSelectPath->setFocus(Qt::OtherFocusReason);
}

void OrvanePCUpDate::announcePage(const QString &page)
{
    setAccessibleDescription(page);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void OrvanePCUpDate::showCompletion()
{
    m_pTimer->stop();
    const velmor::ui::RegistrationPaths paths =
        velmor::ui::createDesktopShortcut(m_pEdtInstallPath->text());

    m_pBtnClose->show();
    m_pBtnInstall->show();
    m_pBtnInstall->setText(QStringLiteral("立即打开"));
    m_pBtnInstall->setAccessibleDescription(QStringLiteral("打开Velmor云电脑并关闭安装程序"));
    m_pBtnInstall->move(210, 273);

    m_pPbDownload->hide();
    m_pLbProgress->hide();
    m_pLbTip->hide();
    m_pLbSplit->hide();

    m_pLbBackImg->resize(600, 426);
    showBackgroundPicture(QStringLiteral(":/img/fulfill"));

    // "立即打开" is the default: it has the focus, and Enter presses it.
    m_pBtnInstall->setFocus(Qt::OtherFocusReason);
    announcePage(QString::fromUtf8(kPageCompleted));

    velmor::ui::writeRegistryValues(paths);
}

void OrvanePCUpDate::closeAfterWorker()
{
    // The worker has sent its last message and is ending its run, or has
    // ended it already.
    if (m_pInstallThread)
        m_pInstallThread->wait();
    close();
}

void OrvanePCUpDate::closeEvent(QCloseEvent *event)
{
    if (m_pInstallThread && m_pInstallThread->isRunning()) {
        // Nothing ends the process under the worker's feet: a close from
        // outside asks to cancel (after this event), a cancel under way
        // closes the window once the worker has stopped.
        event->ignore();
        if (installRunning())
            QTimer::singleShot(0, this, [this] {
                if (installRunning() && !QApplication::activeModalWidget())
                    askCancel();
            });
        return;
    }
    QWidget::closeEvent(event);
}

void OrvanePCUpDate::keyPressEvent(QKeyEvent *event)
{
    QWidget *focus = focusWidget();
    switch (event->key()) {
    case Qt::Key_Escape:
        // As the close button, where it can be pressed.
        if (m_pBtnClose->isVisible()) {
            onCloseClicked();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The focused button; otherwise the window's main button, as a
        // dialog's default button: from the agreement box too, which only
        // Space ticks.
        if (auto *button = qobject_cast<QPushButton *>(focus); button && button->isVisible()) {
            button->click();
            return;
        }
        if (m_pBtnInstall->isVisible()) {
            m_pBtnInstall->click();
            return;
        }
        break;
    case Qt::Key_Space:
        // Buttons take Space themselves; a focused link opens as on Enter.
        if (focus == m_pLbProtocol) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(m_pLbProtocol, &enter);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void OrvanePCUpDate::mousePressEvent(QMouseEvent *event)
{
    m_ptDrag = event->pos();
}

void OrvanePCUpDate::mouseReleaseEvent(QMouseEvent *)
{
    m_ptDrag = QPoint(0, 0);
}

void OrvanePCUpDate::mouseMoveEvent(QMouseEvent *event)
{
    if (m_ptDrag.isNull())
        return;
    move(event->globalPos() - m_ptDrag);
}
