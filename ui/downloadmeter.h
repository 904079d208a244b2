// What the progress label says during the download: how much of how much,
// how fast and how long still, "12.5 MB / 213 MB · 4.2 MB/s · 剩余 45 秒".
// The speed is taken over the last few seconds, so that a stall shows
// soon and one fast burst does not promise too much. No widgets here.
#pragma once

#include <QString>

#include <deque>
#include <utility>

namespace velmor {
namespace ui {

class DownloadMeter
{
public:
    // A progress report at nowMs (a steady clock): total -1 while unknown.
    void add(qint64 nowMs, qint64 total, qint64 received);
    // Empty before the first report. The speed shows once a second of
    // reports is in, the time left when the total is known too.
    QString text() const;
    void reset();

    // Bytes per second over the window; negative while not known.
    double speed() const;

private:
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, received)
    qint64 m_total = -1;
    qint64 m_received = -1;
};

// The label changes at most this often: a fast download sends hundreds of
// reports a second, and a screen reader or a person reads none of them.
constexpr int kProgressLabelIntervalMs = 250;

} // namespace ui
} // namespace velmor
