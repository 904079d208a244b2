/*
 * Converts the raw fields of a directory header into the forms an UnzipEntry holds: a relative
 * name, Windows attribute bits, Unix permission bits and UTC file times. The functions work on
 * their arguments alone, except that DosTimeToFileTime keeps its last result per thread.
 * NamesAFolder needs the stored name and SanitiseEntryName makes the one to extract to, so a
 * caller keeps both.
 */
#include "entryrecord.h"

#include "platform/localtime.h"

namespace velmor {
namespace unzip {

namespace {

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool isDosHost(unsigned host)
{
    // MS-DOS and OS/2 FAT, OS/2 HPFS, Windows NTFS, VFAT.
    return host == 0 || host == 7 || host == 11 || host == 14;
}

} // namespace

std::u16string SanitiseEntryName(std::u16string name)
{
    // Each step is four characters long, which the erase below counts on. The loop starts over
    // after each removal because one can expose another: `..\C:\x` becomes `C:\x`, then `\x`, then
    // `x`. It ends because each pass shortens the name or returns.
    static const char16_t *const kParentSteps[] = {u"\\..\\", u"\\../", u"/../", u"/..\\"};
    for (;;) {
        if (name.size() >= 2 && name[1] == u':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && isSeparator(name[0])) {
            name.erase(0, 1);
            continue;
        }
        if (name.size() >= 3 && name[0] == u'.' && name[1] == u'.' && isSeparator(name[2])) {
            name.erase(0, 3);
            continue;
        }
        bool changed = false;
        for (const char16_t *step : kParentSteps) {
            const std::size_t at = name.find(step);
            if (at != std::u16string::npos) {
                // Drops what stands before the step as well: `a\..\b` becomes `b`.
                name.erase(0, at + 4);
                changed = true;
                break;
            }
        }
        if (!changed)
            return name;
    }
}

std::uint32_t MapAttributes(std::uint16_t versionMadeBy, std::uint32_t externalAttributes)
{
    // The high byte tells which host's rules the external attributes follow.
    const unsigned host = versionMadeBy >> 8;
    if (isDosHost(host)) {
        return externalAttributes
               & (kUnzipAttributeReadOnly | kUnzipAttributeHidden | kUnzipAttributeSystem
                  | kUnzipAttributeDirectory | kUnzipAttributeArchive);
    }
    // Other hosts are read as keeping a Unix mode in the upper 16 bits. A mode of 0100444 gives
    // archive and read-only.
    std::uint32_t attributes = kUnzipAttributeArchive;
    if ((externalAttributes & (1u << 30)) != 0) // mode 0o040000: a directory
        attributes |= kUnzipAttributeDirectory;
    if ((externalAttributes & (1u << 23)) == 0) // mode 0o200 clear: owner cannot write
        attributes |= kUnzipAttributeReadOnly;
    return attributes;
}

std::uint32_t UnixPermissions(std::uint16_t versionMadeBy, std::uint32_t externalAttributes)
{
    if (isDosHost(versionMadeBy >> 8))
        return 0;
    const std::uint32_t mode = externalAttributes >> 16;
    if ((mode & 0170000) == 0120000) // symbolic link
        return 0;
    // Leaves out the set-user, set-group and sticky bits.
    return mode & 0777;
}

namespace {

std::uint64_t LocalDosTimeToFileTime(std::uint32_t dosDateTime)
{
    // For example, 0x5A216000 splits into date 0x5A21, 1 January 2025, and time 0x6000, 12:00:00.
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFF;
    const int year = static_cast<int>(date >> 9) + 1980;
    const int month = static_cast<int>((date >> 5) & 15);
    const int day = static_cast<int>(date & 31);
    const int hour = static_cast<int>(time >> 11);
    const int minute = static_cast<int>((time >> 5) & 63);
    const int second = static_cast<int>(time & 31) * 2;

    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. Stored seconds of 30 and 31 double to 60
    // and 62 and are refused.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays)
        return 0;
    std::uint64_t fileTime = 0;
    if (!platform::localTimeToFileTime(year, month, day, hour, minute, second, &fileTime))
        return 0;
    return fileTime;
}

} // namespace

std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime)
{
    // Packages give most entries one time or a few, and the conversion
    // looks at the system's time zone (a file) every time: the last one is
    // kept, per thread.
    thread_local std::uint32_t lastDosDateTime = 0;
    // Zero means nothing is kept, so a failed conversion is tried again on the next call.
    thread_local std::uint64_t lastFileTime = 0;
    if (dosDateTime == lastDosDateTime && lastFileTime != 0)
        return lastFileTime;
    lastFileTime = LocalDosTimeToFileTime(dosDateTime);
    lastDosDateTime = dosDateTime;
    return lastFileTime;
}

bool NamesAFolder(const std::u16string &name)
{
    return !name.empty() && isSeparator(name.back());
}

} // namespace unzip
} // namespace velmor
