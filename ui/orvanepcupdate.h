// The installer's only window: a borderless 600 x 426 window that shows the
// install options, then the progress of the install worker, then the
// completion screen. Every widget of every phase is created once, in the
// constructor; phases only show, hide, move and relabel them.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

#include "downloadmeter.h"

class KqInstallThread;
namespace velmor {
namespace ui {
struct WorkerResult;
}
} // namespace velmor
class QCheckBox;
class QCloseEvent;
class QKeyEvent;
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
    // While the worker runs, a close request from outside (the window
    // manager, a keyboard shortcut) asks whether to cancel the
    // installation; the window closes once the worker has stopped.
    void closeEvent(QCloseEvent *event) override;

    // The keyboard: Enter presses the focused button, or else the main
    // button (also from the agreement box, which Space ticks); Space opens
    // a focused link; Escape is the close button where it shows.
    void keyPressEvent(QKeyEvent *event) override;

    // The window has no frame: any mouse button dragged on its background
    // moves it.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    // Every message of the install worker (ids 1001 to 1004, a JSON text).
    void slt_netReqFinish(int type, QString data);

private:
    // Sets the progress label's text; the label grows to the left.
    void showProgressText(const QString &text);
    void showNextBannerPicture();
    // Shows a picture of the bundle in m_pLbBackImg, at the screen's ratio.
    void showBackgroundPicture(const QString &path);
    void onInstallClicked();
    void onCloseClicked();
    void onCustomClicked();
    void onSelectPathClicked(const QString &programFiles);
    // The switch to the progress view, in two parts around the caller's
    // log line: hide the options, then start the worker and show progress.
    void hideOptions();
    void startInstallWorker();
    void showCompletion();
    // The failure box: what happened and what to do (failureadvice.h),
    // with "重试", "更改安装位置" where another folder may help, "取消".
    void showFailure(int type, const velmor::ui::WorkerResult &result);
    // Ends the installer once the worker's thread has finished.
    void closeAfterWorker();
    // The download's label: sizes, speed and time left, at most four
    // times a second.
    void showDownloadProgress(qint64 total, qint64 received);
    // During the download and the installation: asks "确定要取消安装吗？";
    // confirmed, stops the worker and closes once it has stopped.
    void askCancel();
    bool installRunning() const;
    // After a failure: the run again from its start, in this window and
    // with the rights it has; or back to the options with the folder
    // panel open.
    void retryInstallation();
    void backToOptions();
    // The worker of the failed run, once it has ended.
    void releaseWorker();
    // Tells screen readers that the window shows another page.
    void announcePage(const QString &page);

    QPoint m_ptDrag;          // press position inside the window; (0, 0): no drag
    QTimer *m_pTimer = nullptr;
    int m_nImgIndex = 1;      // picture the next tick shows, 1 or 2

    QLabel *m_pLbBackImg = nullptr;
    QString m_strBackImg;     // the picture m_pLbBackImg shows (its ":/" path)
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
    bool m_bCancelling = false; // the worker was asked to stop
    bool m_bFailed = false;     // the run failed: its later messages are old news
    velmor::ui::DownloadMeter m_downloadMeter;
    QElapsedTimer m_clock;            // for the meter and the label's pace
    qint64 m_nLabelShownMs = -1;      // when the label last changed
    QTimer *m_pLabelTimer = nullptr;  // shows a report held back by the pace
};
