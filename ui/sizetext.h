// Sizes, speeds and times as the window writes them for a person:
// "12.5 MB", "213 MB", "4.2 MB/s", "45 秒", "3 分 20 秒".
#pragma once

#include <QString>

namespace velmor {
namespace ui {

// Bytes in the largest unit (KB, MB, GB; 1024-based) that leaves at least
// 1; one decimal below 100 of that unit, none from 100 on.
QString sizeText(qint64 bytes);
// sizeText(bytesPerSecond) + "/s".
QString speedText(double bytesPerSecond);
// Whole seconds, rounded up; minutes from 60 s on.
QString durationText(qint64 seconds);

} // namespace ui
} // namespace velmor
