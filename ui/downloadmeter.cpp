/*
 * Keeps timed samples of the bytes received and turns them into a status line. add() feeds and
 * trims the samples, speed() compares the oldest kept with the newest, and text() leaves out
 * whatever is not known yet.
 */
#include "downloadmeter.h"

#include "sizetext.h"

#include <cmath>

namespace velmor {
namespace ui {

namespace {
constexpr qint64 kWindowMs = 5000;       // the speed over the last 5 s
constexpr qint64 kFirstSpeedAfterMs = 1000;
const QString kSeparator = QStringLiteral(" · ");
} // namespace

void DownloadMeter::add(qint64 nowMs, qint64 total, qint64 received)
{
    // A download that started over measures anew.
    if (received < m_received)
        m_samples.clear();
    m_total = total;
    m_received = received;
    m_samples.emplace_back(nowMs, received);
    // The oldest sample goes only once the next one is 5 s old too, so the window stays covered:
    // with samples at 0, 3000 and 6000 ms, the first is dropped at 8000.
    while (m_samples.size() > 2 && nowMs - m_samples[1].first >= kWindowMs)
        m_samples.pop_front();
}

double DownloadMeter::speed() const
{
    if (m_samples.size() < 2)
        return -1;
    const qint64 span = m_samples.back().first - m_samples.front().first;
    // Waiting for a full second also keeps the division below away from a zero span.
    if (span < kFirstSpeedAfterMs)
        return -1;
    return double(m_samples.back().second - m_samples.front().second) * 1000.0 / double(span);
}

QString DownloadMeter::text() const
{
    if (m_received < 0)
        return QString();
    QString text = sizeText(m_received);
    if (m_total > 0)
        text += QStringLiteral(" / ") + sizeText(m_total);
    const double bytesPerSecond = speed();
    if (bytesPerSecond < 0)
        return text;
    text += kSeparator + speedText(bytesPerSecond);
    // Below 1 byte/s the estimate is left out. Otherwise it rounds up: 1000 bytes at 300 bytes/s
    // give 4 s.
    if (m_total > 0 && m_received <= m_total && bytesPerSecond >= 1.0) {
        const qint64 left = qint64(std::ceil(double(m_total - m_received) / bytesPerSecond));
        text += kSeparator + QStringLiteral("剩余 ") + durationText(left);
    }
    return text;
}

void DownloadMeter::reset()
{
    m_samples.clear();
    m_total = -1;
    m_received = -1;
}

} // namespace ui
} // namespace velmor
