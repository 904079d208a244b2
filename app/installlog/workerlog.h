// Follows one install worker for the installation log: the steps with
// their durations and bytes, progress every tenth, retries, the failure
// in one line (its cause as the error box explains it) and the outcome.
// Lives on the GUI thread; the worker's messages reach it queued.
#pragma once

#include "outcome.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class KqInstallThread;

namespace velmor {
namespace installlog {

class WorkerLog : public QObject
{
public:
    // Starts following worker (before it runs).
    WorkerLog(KqInstallThread *worker, const QString &installPath, QObject *parent = nullptr);

    bool finished() const { return m_finished; }
    // kExitInstalled, or the failure's kind (outcome.h); meaningful once
    // finished.
    int exitCode() const { return m_exitCode; }
    // The user's sentence and the cause, for the unattended mode's output.
    QString failureText() const { return m_failureText; }

private:
    void onMessage(int id, const QString &data);
    void endStep(const QString &text);
    QString seconds(qint64 ms) const;

    QElapsedTimer m_total;
    QElapsedTimer m_step;
    int m_phase = 0;        // 0 update information, 1 download, 2 extraction
    qint64 m_downloadBytes = 0;
    qint64 m_entries = 0;
    int m_lastTenth = -1;
    int m_retries = 0;
    bool m_finished = false;
    int m_exitCode = kExitOtherFailure;
    QString m_failureText;
};

} // namespace installlog
} // namespace velmor
