// The install worker: fetches the update information, downloads the
// package, unpacks it into the install directory and reports the install
// event, telling the window what happens through netReqFinish.
#pragma once

#include <QString>
#include <QThread>

class KqInstallThread : public QThread
{
    Q_OBJECT

public:
    explicit KqInstallThread(const QString &installPath, QObject *parent = nullptr);
    ~KqInstallThread() override;

signals:
    // id: 1001 update information, 1002 download, 1003 extraction,
    // 1004 completion; data: one JSON object, indented.
    void netReqFinish(int id, QString data);

protected:
    void run() override;

private:
    QString GetDownloadUrl();
    bool DownloadFile(const QString &url);
    bool UnZipFile();
    void ReportInstallEvent();

    QString m_strZipPath;
    QString m_strInstallPath;
};
