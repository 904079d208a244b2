#include "dumpfilename.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Local seconds since 1970-01-01 00:00:00 for a civil date and time, computed
// the slow way (days of whole years and months) as an independent reference.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second)
{
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 0;
    for (int y = 1970; y < year; ++y)
        days += leap(y) ? 366 : 365;
    for (int y = year; y < 1970; ++y)
        days -= leap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m)
        days += monthDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    days += day - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(DumpFileName, ZeroPaddedLocalDateAndTime)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char *name;
    };
    const Case cases[] = {
        {2024, 3, 5, 14, 22, 33, "DumpFile-20240305-142233.dmp"},
        {1970, 1, 1, 0, 0, 0, "DumpFile-19700101-000000.dmp"},
        {2024, 2, 29, 23, 59, 59, "DumpFile-20240229-235959.dmp"}, // leap day
        {2100, 3, 1, 0, 0, 1, "DumpFile-21000301-000001.dmp"},     // 2100 is no leap year
        {2000, 2, 29, 9, 5, 7, "DumpFile-20000229-090507.dmp"},    // 2000 is one
        {1969, 12, 31, 23, 59, 59, "DumpFile-19691231-235959.dmp"}, // west of UTC at the epoch
        {2038, 1, 19, 3, 14, 8, "DumpFile-20380119-031408.dmp"},   // past 32-bit time
        {9999, 12, 31, 23, 59, 59, "DumpFile-99991231-235959.dmp"},
    };
    for (const Case &c : cases) {
        char name[velmor::crashdump::kDumpFileNameSize];
        velmor::crashdump::FormatDumpFileName(
            LocalSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second), name);
        EXPECT_EQ(std::string(name), c.name);
    }
}

} // namespace
