/*
 * Turns one worker's messages into log lines and a final outcome. onMessage parses a message and
 * sorts it: a non-zero code ends the run, an attempt number marks a retry, and otherwise the
 * message id may move the run to a later step before progress or completion is logged. m_phase
 * picks the step name for the lines, so endStep has to run before it is raised. Once m_finished is
 * set, the exit code and failure text stay as they are.
 */
#include "workerlog.h"

#include "failureadvice.h"
#include "failurecause.h"
#include "installlog.h"
#include "kqinstallthread.h"
#include "workermessages.h"
#include "workerresult.h"

#include <QJsonDocument>

namespace velmor {
namespace installlog {

namespace {
// Indexed by m_phase, so the order must match the phase numbers in the header; onMessage raises
// m_phase to 2 at most.
const char *const kStepNames[] = {"update information", "download", "extraction"};
}

WorkerLog::WorkerLog(KqInstallThread *worker, const QString &installPath, QObject *parent)
    : QObject(parent)
{
    logLine(QStringLiteral("install directory: %1").arg(installPath));
    logLine(QStringLiteral("step: update information"));
    // The clocks start with this object, not with the worker, so the first step includes the time
    // until the worker runs.
    m_total.start();
    m_step.start();
    // With this as context, the connection ends with the log and the lambda runs in the log's
    // thread, so the members need no lock.
    connect(worker, &KqInstallThread::netReqFinish, this,
            [this](int id, const QString &data) { onMessage(id, data); });
}

// One decimal: 1540 ms becomes "1.5 s".
QString WorkerLog::seconds(qint64 ms) const
{
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// text follows the duration directly, so it brings its own ", ". Resetting m_lastTenth lets the
// next step log its 0% line.
void WorkerLog::endStep(const QString &text)
{
    logLine(QStringLiteral("step done: %1 in %2%3")
                .arg(QLatin1String(kStepNames[m_phase]), seconds(m_step.elapsed()), text));
    m_step.restart();
    m_lastTenth = -1;
}

void WorkerLog::onMessage(int id, const QString &data)
{
    // Messages still queued behind the outcome must not log a second result.
    if (m_finished)
        return;
    const ui::WorkerResult result = ui::parseWorkerResult(data);
    if (result.code != 0) {
        m_finished = true;
        // A cancellation skips failureExitCode and the advice: it has no exit code of its own and
        // counts as kExitOtherFailure.
        if (result.cause.value(QStringLiteral("kind")).toString() == QLatin1String(worker::kCauseCancelled)) {
            m_exitCode = kExitOtherFailure;
            m_failureText = QStringLiteral("cancelled");
            logLine(QStringLiteral("result: cancelled by the user in step %1 after %2")
                        .arg(QLatin1String(kStepNames[m_phase]), seconds(m_total.elapsed())));
            return;
        }
        m_exitCode = failureExitCode(id, result);
        // The lines the window would show, so that a run without one says
        // the same.
        const ui::FailureAdvice advice = ui::adviseFailure(id, result.message, result.cause);
        const QString detail = advice.secondLine;
        m_failureText = detail.isEmpty() ? advice.firstLine : advice.firstLine + QLatin1Char(' ') + detail;
        // The free texts go in with the last arg call, which fills its markers in one pass, so a
        // "%5" inside a message stays text. The time here is the step's; the result line below
        // gives the total.
        logLine(QStringLiteral("FAILED in step %1 after %2 (message %3, kind %4): %5 | cause: %6 | error: %7")
                    .arg(QLatin1String(kStepNames[m_phase]), seconds(m_step.elapsed()))
                    .arg(id)
                    .arg(exitCodeName(m_exitCode), result.message, detail,
                         result.cause.isEmpty() ? result.error
                                                : result.error + QLatin1Char(' ')
                                                      + QString::fromUtf8(QJsonDocument(result.cause).toJson(
                                                          QJsonDocument::Compact))));
        logLine(QStringLiteral("result: failed (%1) after %2").arg(exitCodeName(m_exitCode), seconds(m_total.elapsed())));
        return;
    }
    // A retry leaves the phase and step clock alone, so the step's duration includes its failed
    // attempts.
    if (result.attempt > 0) {
        ++m_retries;
        logLine(QStringLiteral("%1: failed, trying again (attempt %2 of %3)")
                    .arg(QLatin1String(kStepNames[m_phase]))
                    .arg(result.attempt)
                    .arg(result.attempts));
        return;
    }

    const int phase = id == worker::kMsgDownload                                     ? 1
                      : id == worker::kMsgExtraction || id == worker::kMsgCompleted ? 2
                                                                                    : m_phase;
    // A message may skip a step: completion at phase 0 still closes update information and
    // download in order. An earlier step's id never moves the phase back.
    while (m_phase < phase) {
        if (m_phase == 0)
            endStep(QString());
        else
            endStep(QStringLiteral(", %1 bytes").arg(m_downloadBytes));
        ++m_phase;
        logLine(QStringLiteral("step: %1").arg(QLatin1String(kStepNames[m_phase])));
    }

    if (id == worker::kMsgDownload || id == worker::kMsgExtraction) {
        if (id == worker::kMsgDownload) {
            m_downloadBytes = result.received;
        } else {
            m_entries = result.received;
        }
        // Without a known total there is no percentage, but the count above is kept for the step's
        // closing line.
        if (result.total > 0) {
            // Integer division rounds down: 37 of 100 gives 3, logged as 30%. The bound holds a
            // count beyond the total at 100%.
            const int tenth = int(qBound<qint64>(0, result.received * 10 / result.total, 10));
            if (tenth != m_lastTenth) {
                m_lastTenth = tenth;
                logLine(QStringLiteral("%1: %2% (%3 of %4 %5)")
                            .arg(QLatin1String(kStepNames[m_phase]))
                            .arg(tenth * 10)
                            .arg(result.received)
                            .arg(result.total)
                            .arg(id == worker::kMsgDownload ? QStringLiteral("bytes") : QStringLiteral("entries")));
            }
        }
        return;
    }
    if (id == worker::kMsgCompleted) {
        endStep(QStringLiteral(", %1 entries").arg(m_entries));
        m_finished = true;
        m_exitCode = kExitInstalled;
        logLine(QStringLiteral("result: installed in %1 (%2 bytes downloaded, %3 retries)")
                    .arg(seconds(m_total.elapsed()))
                    .arg(m_downloadBytes)
                    .arg(m_retries));
    }
}

} // namespace installlog
} // namespace velmor
