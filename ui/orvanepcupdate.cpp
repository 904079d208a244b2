#include "orvanepcupdate.h"

#include "agreementtext.h"
#include "clientstart.h"
#include "debuglog.h"
#include "installpaths.h"
#include "kqinstallthread.h"
#include "pictures.h"
#include "platform/shell.h"
#include "controlpainting.h"
#include "failuredetail.h"
#include "focusring.h"
#include "linkaccessibility.h"
#include "registry.h"
#include "storedpath.h"
#include "systemregistration.h"
#include "workerobserver.h"
#include "workerresult.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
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

    m_pTimer = new QTimer(this);
    m_pTimer->start(kBannerIntervalMs);
    connect(m_pTimer, &QTimer::timeout, m_pTimer, [this] { showNextBannerPicture(); });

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
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("请仔细阅读并同意服务协议与隐私保护指引"),
                                     QMessageBox::Ok, QMessageBox::NoButton);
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
    if (m_pBtnInstall->text() == installText()) {
        const auto answer = QMessageBox::information(this, QStringLiteral("提示"),
                                                     QStringLiteral("确定要取消安装并退出吗?"),
                                                     QMessageBox::Yes | QMessageBox::No,
                                                     QMessageBox::No);
        if (answer == QMessageBox::Yes)
            close();
        return;
    }
    closeAfterWorker();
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
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择安装路径"), programFiles, QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_pEdtInstallPath->setText(velmor::ui::chosenInstallDirectory(folder));
}

void OrvanePCUpDate::hideOptions()
{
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
    m_pInstallThread = new KqInstallThread(m_pEdtInstallPath->text());
    connect(m_pInstallThread, &KqInstallThread::netReqFinish, this, &OrvanePCUpDate::slt_netReqFinish);
    velmor::ui::notifyWorkerStarting(m_pInstallThread, m_pEdtInstallPath->text());
    m_pInstallThread->start(QThread::InheritPriority);

    m_pLbTip->show();
    m_pPbDownload->show();
    m_pLbProgress->show();
}

void OrvanePCUpDate::slt_netReqFinish(int type, QString data)
{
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
            showProgressText(QStringLiteral("%1%").arg(*value));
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

void OrvanePCUpDate::showFailure(int type, const velmor::ui::WorkerResult &result)
{
    // The technical text for whoever reads the log; the user reads the
    // message and, on a line of its own, a sentence on the cause.
    VELMOR_LOG << type << result.message << result.error
               << QJsonDocument(result.cause).toJson(QJsonDocument::Compact);
    const QString detail = velmor::ui::failureDetail(result.cause, result.error);
    QMessageBox::critical(this, QStringLiteral("错误"), result.message + QLatin1Char('\n') + detail,
                          QMessageBox::Ok, QMessageBox::NoButton);
    closeAfterWorker();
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
        event->ignore();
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
        // The focused button or check box; otherwise the window's main
        // button, as a dialog's default button.
        if (auto *button = qobject_cast<QAbstractButton *>(focus); button && button->isVisible()) {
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
