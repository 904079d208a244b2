// libFuzzer target: opens arbitrary bytes as an archive, lists every entry
// and extracts each into a scratch directory. Anything written outside the
// scratch directory aborts the run: on POSIX each change the reader makes
// is checked where it lands (writeguard.h), and on every system the
// scratch directory holds nothing else afterwards, at any depth.
#include "unzip.h"

#ifndef _WIN32
#include "writeguard.h"
#endif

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

void escaped(const fs::path &path)
{
    std::fprintf(stderr, "written outside the scratch directory: %s\n", path.u8string().c_str());
    std::abort();
}

// Everything below the scratch root other than the archive and the output
// folder's own tree was written by the reader where it must not.
void checkNothingEscaped(const Scratch &s)
{
    for (auto it = fs::recursive_directory_iterator(s.root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path &path = it->path();
        if (path == s.out)
            it.disable_recursion_pending();
        else if (path != s.sub && path != s.archive)
            escaped(path);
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
#ifndef _WIN32
    fuzzguard::allowChangesOnlyBelow(s.out.string());
#endif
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
#ifndef _WIN32
    fuzzguard::allowChangesOnlyBelow(std::string());
#endif
    checkNothingEscaped(s);
    std::error_code error;
    fs::remove_all(s.out, error);
    return 0;
}
