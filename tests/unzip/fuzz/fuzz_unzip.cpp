// libFuzzer target: opens arbitrary bytes as an archive, lists every entry
// and extracts each into a scratch directory. Anything written outside the
// scratch directory aborts the run.
#include "unzip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Scratch
{
    fs::path root;    // holds only "sub"
    fs::path sub;     // holds only the archive and "out"
    fs::path archive;
    fs::path out;
};

Scratch makeScratch()
{
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device device;
    Scratch s;
    s.root = base / ("velmor-fuzz-" + std::to_string(device()) + std::to_string(device()));
    s.sub = s.root / "sub";
    s.archive = s.sub / "input.zip";
    s.out = s.sub / "out";
    fs::create_directories(s.sub);
    return s;
}

const Scratch &scratch()
{
    static const Scratch s = makeScratch();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code error;
            fs::remove_all(scratch().root, error);
        });
        return true;
    }();
    (void)cleanup;
    return s;
}

void checkNothingEscaped(const Scratch &s)
{
    for (const auto &item : fs::directory_iterator(s.root)) {
        if (item.path() != s.sub) {
            std::fprintf(stderr, "written outside the scratch directory: %s\n",
                         item.path().string().c_str());
            std::abort();
        }
    }
    for (const auto &item : fs::directory_iterator(s.sub)) {
        if (item.path() != s.archive && item.path() != s.out) {
            std::fprintf(stderr, "written outside the scratch directory: %s\n",
                         item.path().string().c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Scratch &s = scratch();
    {
        std::ofstream file(s.archive, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    // The encrypted seeds use this password; other inputs fail its check.
    UnzipHandle zip = UnzipOpen(s.archive.u16string().c_str(), "velmor");
    if (zip != nullptr) {
        UnzipSetBaseDir(zip, s.out.u16string().c_str());
        UnzipEntry entry;
        UnzipGetItem(zip, -1, &entry);
        const int count = entry.number;
        for (int i = 0; i < count && i < 512; ++i) {
            if (UnzipGetItem(zip, i, &entry) != UZR_OK)
                continue;
            // Large declared sizes only cost time, not coverage.
            if (entry.size <= (1u << 20))
                UnzipItem(zip, i, entry.path);
        }
        if (count > 1) {
            UnzipGetItem(zip, count - 1, &entry);
            UnzipGetItem(zip, 0, &entry); // walking back
        }
        UnzipClose(zip);
    }
    checkNothingEscaped(s);
    std::error_code error;
    fs::remove_all(s.out, error);
    return 0;
}
