// velmor-unzip: looks into packages and extracts them exactly as the
// installer does (same reader, same name sanitising, same attributes).
//   velmor-unzip list ARCHIVE
//   velmor-unzip extract ARCHIVE DIR
#include "unzip.h"

#include "platform/arguments.h"
#include "platform/utf.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

std::string utf8(const char16_t *text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return velmor::platform::utf16ToUtf8(text, length);
}

std::string formatTime(std::uint64_t fileTime)
{
    if (fileTime == 0)
        return "-------------------";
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
    std::fprintf(stderr, "usage: velmor-unzip list ARCHIVE\n"
                         "       velmor-unzip extract ARCHIVE DIR\n");
    return 2;
}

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
    UnzipGetItem(zip, -1, &entry);
    const int count = entry.number;
    std::printf("%5s %13s %13s %4s %-19s %9s  %s\n", "index", "size", "packed", "attr",
                "modified", "result", "name");
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const UnzipResult result = UnzipGetItem(zip, i, &entry);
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

int extract(const std::u16string &archive, const std::u16string &directory)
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
    for (int i = 0; i < count; ++i) {
        UnzipResult result = UnzipGetItem(zip, i, &entry);
        if (result != UZR_OK) {
            ++failed;
            std::printf("entry %d: record unreadable, result 0x%x\n", i, result);
            continue;
        }
        result = UnzipItem(zip, i, entry.path);
        if (result != UZR_OK) {
            ++failed;
            std::printf("entry %d: %s: result 0x%x\n", i, utf8(entry.path).c_str(), result);
        }
    }
    UnzipClose(zip);
    if (failed != 0)
        std::fprintf(stderr, "velmor-unzip: %d of %d entries failed\n", failed, count);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::u16string> args = velmor::platform::commandLineArguments(argc, argv);
    if (args.size() == 3 && args[1] == u"list")
        return list(args[2]);
    if (args.size() == 4 && args[1] == u"extract")
        return extract(args[2], args[3]);
    return usage();
}
