#include "dumpfilename.h"

namespace velmor {
namespace crashdump {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// civil_from_days), exact for every int64 day count we can meet.
void CivilFromDays(int64_t days, int64_t &year, unsigned &month, unsigned &day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Appends value zero-padded to at least width digits; returns the new end.
char *AppendNumber(char *out, char *limit, int64_t value, int width)
{
    if (value < 0)
        value = 0; // dates before year 0 do not occur; keep the name well-formed
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    while (count < width && count < 20)
        digits[count++] = '0';
    while (count > 0 && out < limit)
        *out++ = digits[--count];
    return out;
}

char *AppendText(char *out, char *limit, const char *text)
{
    while (*text && out < limit)
        *out++ = *text++;
    return out;
}

} // namespace

void FormatDumpFileName(int64_t localSeconds, char (&name)[kDumpFileNameSize])
{
    int64_t days = localSeconds / 86400;
    int64_t secondOfDay = localSeconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);

    char *out = name;
    char *const limit = name + kDumpFileNameSize - 1;
    out = AppendText(out, limit, "DumpFile-");
    out = AppendNumber(out, limit, year, 4);
    out = AppendNumber(out, limit, month, 2);
    out = AppendNumber(out, limit, day, 2);
    out = AppendText(out, limit, "-");
    out = AppendNumber(out, limit, secondOfDay / 3600, 2);
    out = AppendNumber(out, limit, secondOfDay / 60 % 60, 2);
    out = AppendNumber(out, limit, secondOfDay % 60, 2);
    out = AppendText(out, limit, ".dmp");
    *out = '\0';
}

} // namespace crashdump
} // namespace velmor
