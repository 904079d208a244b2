/*
 * Turns byte counts, rates and durations into short display text; negative sizes and times show as
 * zero, and speeds go through the size formatting.
 */
#include "sizetext.h"

#include <cmath>

namespace velmor {
namespace ui {

QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(qMax<qint64>(bytes, 0));
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Stops at TB however large the value is; 13107200 bytes become 12800 KB, then 12.5 MB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal while it says something; 99.96 reads as 100.
    const double tenths = std::round(value * 10.0) / 10.0;
    const QString number = tenths >= 100.0 ? QString::number(std::round(value), 'f', 0)
                                           : QString::number(tenths, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString speedText(double bytesPerSecond)
{
    return sizeText(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

QString durationText(qint64 seconds)
{
    seconds = qMax<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600) {
        const qint64 rest = seconds % 60;
        // An exact minute leaves the seconds out: 180 gives 3 minutes, 200 gives 3 minutes 20
        // seconds.
        return rest == 0 ? QStringLiteral("%1 分钟").arg(seconds / 60)
                         : QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(rest);
    }
    // Leftover seconds are dropped: 3725 gives 1 hour and 125 / 60 = 2 minutes.
    return QStringLiteral("%1 小时 %2 分钟").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

} // namespace ui
} // namespace velmor
