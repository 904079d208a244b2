#include "orvanepcupdate.h"

#include "agreementtext.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kBannerIntervalMs = 5000;
constexpr int kBannerPictureCount = 2;
} // namespace

OrvanePCUpDate::OrvanePCUpDate(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
#ifndef Q_OS_WIN
    // On Windows the platform plugin takes the executable's icon resource.
    setWindowIcon(QIcon(QStringLiteral(":/img/icon")));
#endif
    resize(600, 426);

    m_pTimer = new QTimer(this);
    m_pTimer->start(kBannerIntervalMs);
    connect(m_pTimer, &QTimer::timeout, this, [this] { showNextBannerPicture(); });

    m_pLbBackImg = new QLabel(this);
    m_pLbBackImg->setObjectName(QStringLiteral("m_pLbBackImg"));
    m_pLbBackImg->move(0, 0);
    m_pLbBackImg->setPixmap(QPixmap(QStringLiteral(":/img/img1")));

    m_pLbSplit = new QLabel(this);
    m_pLbSplit->setObjectName(QStringLiteral("m_pLbSplit"));
    m_pLbSplit->move(0, 323);

    m_pBtnClose = new QPushButton(this);
    m_pBtnClose->setObjectName(QStringLiteral("m_pBtnClose"));
    m_pBtnClose->move(564, 14);
    // Picture and text-link buttons draw no focus frame.
    m_pBtnClose->setFocusPolicy(Qt::NoFocus);

    m_pLbTip = new QLabel(QStringLiteral("正在安装Velmor云电脑"), this);
    m_pLbTip->setObjectName(QStringLiteral("pLbTip"));
    m_pLbTip->move(60, 353);
    m_pLbTip->hide();

    m_pLbProgress = new QLabel(QStringLiteral("0%"), this);
    m_pLbProgress->setObjectName(QStringLiteral("m_pLbProgress"));
    m_pLbProgress->move(490, 353);
    m_pLbProgress->setAlignment(Qt::AlignRight);
    m_pLbProgress->hide();

    m_pPbDownload = new QProgressBar(this);
    m_pPbDownload->setObjectName(QStringLiteral("m_pPbDownload"));
    m_pPbDownload->move(60, 388);
    m_pPbDownload->setMaximum(100);
    m_pPbDownload->setMinimum(0);
    m_pPbDownload->setTextVisible(false);
    m_pPbDownload->hide();

    m_pBtnInstall = new QPushButton(QStringLiteral("立即安装"), this);
    m_pBtnInstall->setObjectName(QStringLiteral("m_pBtnInstall"));
    m_pBtnInstall->move(211, 305);

    m_pCbAgree = new QCheckBox(QStringLiteral("我已仔细阅读并同意"), this);
    m_pCbAgree->setObjectName(QStringLiteral("m_pCbAgree"));
    m_pCbAgree->move(30, 380);

    m_pLbProtocol = new QLabel(velmor::ui::agreementRichText(), this);
    m_pLbProtocol->setObjectName(QStringLiteral("m_pLbProtocol"));
    m_pLbProtocol->move(160, 380);
    m_pLbProtocol->setAlignment(Qt::AlignLeft);

    m_pBtnCustom = new QPushButton(QStringLiteral("自定义安装"), this);
    m_pBtnCustom->setObjectName(QStringLiteral("m_pBtnCustom"));
    m_pBtnCustom->move(484, 378);
    m_pBtnCustom->setFocusPolicy(Qt::NoFocus);
    m_pBtnCustom->setLayoutDirection(Qt::RightToLeft);
    m_pBtnCustom->setIconSize(QSize(20, 20));
    m_pBtnCustom->setIcon(QIcon(QStringLiteral(":/img/down")));

    m_pEdtInstallPath = new QLineEdit(this);
    m_pEdtInstallPath->setObjectName(QStringLiteral("m_pEdtInstallPath"));
    m_pEdtInstallPath->move(30, 414);
    m_pEdtInstallPath->setReadOnly(true);
    m_pEdtInstallPath->hide();

    m_pBtnSelectPath = new QPushButton(QStringLiteral("浏览"), this);
    m_pBtnSelectPath->setObjectName(QStringLiteral("m_pBtnSelectPath"));
    m_pBtnSelectPath->move(502, 414);
    m_pBtnSelectPath->hide();

    // The window itself takes the keyboard focus when it opens, so that no
    // button starts out with a focus frame; Tab still reaches them all.
    setFocus();
}

OrvanePCUpDate::~OrvanePCUpDate() = default;

void OrvanePCUpDate::showNextBannerPicture()
{
    m_pLbBackImg->setPixmap(QPixmap(QStringLiteral(":/img/img%1").arg(m_nImgIndex)));
    if (++m_nImgIndex > kBannerPictureCount)
        m_nImgIndex = 1;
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
