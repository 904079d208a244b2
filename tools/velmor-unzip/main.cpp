// velmor-unzip: looks into packages and extracts them exactly as the
// installer does (same reader, same name sanitising, same attributes, the
// same threads).
//   velmor-unzip list ARCHIVE
//   velmor-unzip extract [--jobs N] ARCHIVE DIR
//   velmor-unzip spans ARCHIVE
#include "entrypool.h"
#include "spans.h"
#include "unzip.h"

#include "platform/arguments.h"
#include "platform/utf.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Upper bound for --jobs. parseJobs also relies on it to stop before its value can overflow.
constexpr int kMaxJobs = 64;

// Counts the units up to the terminating zero, because the converter wants a length; the pointer
// must not be null.
std::string utf8(const char16_t *text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return velmor::platform::utf16ToUtf8(text, length);
}

// Gives local time as 19 characters, the same width as the dashes that stand in for a zero or
// unconvertible time, so the list's columns stay aligned.
std::string formatTime(std::uint64_t fileTime)
{
    if (fileTime == 0)
        return "-------------------";
    // Ticks of 100 ns since 1601 become seconds, then the 11644473600 seconds from 1601 to 1970
    // come off: 116444736000000000 gives 0, the Unix epoch. The subtraction is signed, so earlier
    // times turn negative instead of wrapping.
    const std::time_t seconds = static_cast<std::time_t>(
        static_cast<std::int64_t>(fileTime / 10000000ULL) - 11644473600LL);
    char text[32];
    const std::tm *local = std::localtime(&seconds);
    if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0)
        return "-------------------";
    return text;
}

int usage()
{
    // The "%s" line is filled only in a build that can run spans; otherwise it is empty and the
    // command goes unmentioned.
    std::fprintf(stderr, "usage: velmor-unzip list ARCHIVE\n"
                         "       velmor-unzip extract [--jobs N] ARCHIVE DIR\n"
                         "%s"
                         "  --jobs N  threads that unpack, 1 to %d (default: one per processor, at most %d)\n",
                 spansAvailable() ? "       velmor-unzip spans ARCHIVE\n" : "", kMaxJobs,
                 velmor::extraction::kMaxEntryThreads);
    return 2;
}

// Reports the failure itself, so callers just return 1 on null. Any other handle is the caller's
// to close with UnzipClose.
UnzipHandle openArchive(const std::u16string &path)
{
    UnzipHandle zip = UnzipOpen(path.c_str(), nullptr);
    if (zip == nullptr)
        std::fprintf(stderr, "velmor-unzip: cannot open %s as a zip archive\n",
                     utf8(path.c_str()).c_str());
    return zip;
}

int list(const std::u16string &archive)
{
    UnzipHandle zip = openArchive(archive);
    if (zip == nullptr)
        return 1;
    UnzipEntry entry;
    // Index -1 asks about the archive as a whole and puts the number of entries in entry.number.
    // It is kept in count because the loop overwrites entry.
    UnzipGetItem(zip, -1, &entry);
    const int count = entry.number;
    std::printf("%5s %13s %13s %4s %-19s %9s  %s\n", "index", "size", "packed", "attr",
                "modified", "result", "name");
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const UnzipResult result = UnzipGetItem(zip, i, &entry);
        // An unreadable record gets a row of dashes and the loop goes on, so one bad entry does
        // not hide the rest; it still makes the exit code 1.
        if (result != UZR_OK) {
            ++failed;
            std::printf("%5d %13s %13s %4s %-19s 0x%07x\n", i, "-", "-", "-", "-", result);
            continue;
        }
        std::printf("%5d %13" PRIu64 " %13" PRIu64 " 0x%02x %s 0x%07x  %s\n", i, entry.size, entry.packedSize,
                    entry.attributes, formatTime(entry.writeTime).c_str(), result,
                    utf8(entry.path).c_str());
    }
    UnzipClose(zip);
    return failed == 0 ? 0 : 1;
}

int extract(const std::u16string &archive, const std::u16string &directory, int jobs)
{
    UnzipHandle zip = openArchive(archive);
    if (zip == nullptr)
        return 1;
    if (UnzipSetBaseDir(zip, directory.c_str()) != UZR_OK) {
        std::fprintf(stderr, "velmor-unzip: unusable directory \"%s\"\n",
                     utf8(directory.c_str()).c_str());
        UnzipClose(zip);
        return 1;
    }
    UnzipEntry entry;
    UnzipGetItem(zip, -1, &entry);
    const int count = entry.number;
    int failed = 0;
    // Captures nothing: it works only on the handle, index and record passed in, so calls on
    // several threads share no locals of this function.
    const auto unpack = [](UnzipHandle handle, std::int32_t index, const UnzipEntry &record) {
        return UnzipItem(handle, index, record.path);
    };
    // Reported in entry order, on this thread, whichever thread unpacked.
    const auto done = [&](std::int32_t index, UnzipResult record, UnzipResult result) {
        // The first result tells whether the entry's record could be read, the second whether its
        // content was unpacked. Without a record there is no name to show, and the else keeps an
        // entry from being counted twice.
        if (record != UZR_OK) {
            ++failed;
            std::printf("entry %d: record unreadable, result 0x%x\n", index, record);
        } else if (result != UZR_OK) {
            ++failed;
            // The callback is not given the record, so the name is looked up again by index.
            // Overwriting entry does no harm here, as count was taken from it earlier.
            const std::string name = UnzipGetItem(zip, index, &entry) == UZR_OK ? utf8(entry.path) : "?";
            std::printf("entry %d: %s: result 0x%x\n", index, name.c_str(), result);
        }
    };
    velmor::extraction::unpackEntries(zip, jobs, unpack, done);
    UnzipClose(zip);
    if (failed != 0)
        std::fprintf(stderr, "velmor-unzip: %d of %d entries failed\n", failed, count);
    return failed == 0 ? 0 : 1;
}

// A whole number from 1 to kMaxJobs, or 0.
int parseJobs(const std::u16string &text)
{
    int value = 0;
    for (char16_t c : text) {
        // The value is at most 64 before each multiplication, so it cannot grow past 649: "650"
        // goes 6, 65 and is refused at the third digit. "65" passes the loop and is refused by the
        // final check, and empty text stays 0.
        if (c < u'0' || c > u'9' || value > kMaxJobs)
            return 0;
        value = value * 10 + (c - u'0');
    }
    return value <= kMaxJobs ? value : 0;
}

} // namespace

// Picks the command by the number of arguments, program name included, and by the word at index 1.
// Whatever matches no form ends in the usage text.
int main(int argc, char **argv)
{
    std::vector<std::u16string> args = velmor::platform::commandLineArguments(argc, argv);
    if (args.size() == 3 && args[1] == u"list")
        return list(args[2]);
    if (args.size() == 3 && args[1] == u"spans")
        return printSpans(args[2]);
    if (args.size() >= 2 && args[1] == u"extract") {
        int jobs = velmor::extraction::defaultEntryThreads();
        if (args.size() == 6 && args[2] == u"--jobs") {
            jobs = parseJobs(args[3]);
            if (jobs == 0)
                return usage();
            // Removes the option and its number, so "extract --jobs 8 A D" becomes "extract A D"
            // and the size check below serves both forms.
            args.erase(args.begin() + 2, args.begin() + 4);
        }
        if (args.size() == 4)
            return extract(args[2], args[3], jobs);
    }
    return usage();
}
