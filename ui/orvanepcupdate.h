// The installer's only window: a borderless 600 x 426 window that shows the
// install options, then the progress of the install worker, then the
// completion screen. Every widget of every phase is created once, in the
// constructor; phases only show, hide, move and relabel them.
#pragma once

#include <QPoint>
#include <QWidget>

class KqInstallThread;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QTimer;

class OrvanePCUpDate : public QWidget
{
    Q_OBJECT

public:
    explicit OrvanePCUpDate(QWidget *parent = nullptr);
    ~OrvanePCUpDate() override;

protected:
    // The window has no frame: any mouse button dragged on its background
    // moves it.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void showNextBannerPicture();

    QPoint m_ptDrag;          // press position inside the window; (0, 0): no drag
    QTimer *m_pTimer = nullptr;
    int m_nImgIndex = 1;      // picture the next tick shows, 1 or 2

    QLabel *m_pLbBackImg = nullptr;
    QLabel *m_pLbSplit = nullptr;
    QPushButton *m_pBtnClose = nullptr;
    QPushButton *m_pBtnInstall = nullptr;
    QCheckBox *m_pCbAgree = nullptr;
    QLabel *m_pLbProtocol = nullptr;
    QPushButton *m_pBtnCustom = nullptr;
    QLineEdit *m_pEdtInstallPath = nullptr;
    QPushButton *m_pBtnSelectPath = nullptr;
    QLabel *m_pLbTip = nullptr;
    QLabel *m_pLbProgress = nullptr;
    QProgressBar *m_pPbDownload = nullptr;
    KqInstallThread *m_pInstallThread = nullptr;
    bool m_bCustomOpen = false;
};
