// The install worker: fetches the update information, downloads the
// package, unpacks it into the install directory and reports the install
// event, telling the window what happens through netReqFinish.
#pragma once

#include <QString>
#include <QThread>

#include <memory>

namespace velmor {
namespace differential {
struct ReleaseUpdate;
}
namespace extraction {
class InstallTransaction;
}
namespace worker {
class PackageFile;
}
} // namespace velmor

class KqInstallThread : public QThread
{
    Q_OBJECT

public:
    explicit KqInstallThread(const QString &installPath, QObject *parent = nullptr);
    ~KqInstallThread() override;

signals:
    // id: 1001 update information, 1002 download, 1003 extraction,
    // 1004 completion; data: one JSON object, indented (workermessages.h).
    void netReqFinish(int id, QString data);

protected:
    void run() override;

    // The steps, called in this order by run() on the worker thread. Each
    // reports its own failures through netReqFinish before it returns.
    // Protected so that the test suites can drive one step at a time.
    QString GetDownloadUrl();
    bool DownloadFile(const QString &url);
    bool UnZipFile();
    // Places the id file (data/info.txt) and posts the event with it.
    void ReportInstallEvent();
    // The two halves, apart in a run: the id file is placed through the
    // install transaction before it commits, and the event is posted only
    // once the installation is committed, so that an installation rolled
    // back is never reported. An empty id: nothing placed, nothing posted.
    QString PlaceInstallId();
    void PostInstallEvent(const QString &installId);

    // Around them: an installation that an earlier run left half done is
    // undone before anything is downloaded, and the extraction only counts
    // once committed, right before the completion message; until then it
    // can be undone (installtransaction.h).
    bool RecoverInstallation();
    bool CommitInstallation();
    // After the extraction: the id file placed, then committed (or, after
    // a cancel, undone), the event posted and the completion sent.
    void FinishInstallation();
    // The user cancelled once everything was in place: it is all undone.
    void CancelInstallation();

    // With a release manifest ("zipManifest"), before the download: fetch
    // only the changed entries (differential/differentialstep.cpp), or say
    // why the whole package is needed, or stop (failure sent). After the
    // extraction, the release's version is recorded with the installation.
    enum class UpdatePath { Differential, Full, Stop };
    UpdatePath UpdateDifferentially(const QString &url);
    bool RecordInstalledRelease();

    // Removes the package file, whatever ended its use: a failed or
    // cancelled download, a failed check, the end of the extraction.
    void DiscardPackage();

    QString m_strZipPath;
    QString m_strInstallPath;
    // The package at m_strZipPath, held open from its creation by the
    // download until it is removed: the extraction reads these bytes.
    std::unique_ptr<velmor::worker::PackageFile> m_package;
    // What the update information says the package must hash to and be
    // signed with ("zipSha256", "zipSignature"); null when not given.
    QString m_strZipSha256;
    QString m_strZipSignature;
    // "zipManifest" and "zipManifestSignature"; null when not given.
    QString m_strZipManifest;
    QString m_strZipManifestSignature;
    // The release the manifest describes, once it is known to be this
    // package's; with the entries the installation already holds.
    std::unique_ptr<velmor::differential::ReleaseUpdate> m_release;
    // The extraction's changes to the install directory, from UnZipFile
    // until they are committed or undone.
    std::unique_ptr<velmor::extraction::InstallTransaction> m_pInstallTransaction;
};
