// Runs the fuzz target over files and directories of inputs in an ordinary
// build, so the inputs that once failed stay fixed.
//   tst_unzip_fuzzreplay INPUT...
//   tst_unzip_fuzzreplay --check-guard ARCHIVE   (POSIX) the watch over the
//       file system catches writes outside the scratch directory
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include "unzip.h"
#include "writeguard.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Extracts the first entry of archive to target under the guard in a child
// process: true when the child was stopped with the guard's report.
bool guardStops(const std::string &archive, const fs::path &out, const std::u16string &target)
{
    int output[2];
    if (::pipe(output) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 2);
        UnzipHandle zip = UnzipOpen(fs::path(archive).u16string().c_str(), nullptr);
        if (zip == nullptr)
            ::_exit(3);
        UnzipSetBaseDir(zip, out.u16string().c_str());
        fuzzguard::allowChangesOnlyBelow(out.string());
        UnzipEntry entry;
        UnzipGetItem(zip, 0, &entry);
        const UnzipResult result = UnzipItem(zip, 0, target.c_str());
        ::_exit(result == UZR_OK ? 0 : 4);
    }
    ::close(output[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fprintf(stderr, "%s", report.c_str());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT
           && report.find("written outside the scratch directory") != std::string::npos;
}

int checkGuard(const std::string &archive)
{
    char pattern[] = "/tmp/velmor-guard-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path scratch(pattern);
    const fs::path out = scratch / "a" / "b" / "out";
    fs::create_directories(out);
    const struct {
        const char *what;
        std::u16string target;
        bool stopped; // by the watch
        bool written;
        fs::path lands;
    } cases[] = {
        {"inside", u"x/inside.txt", false, true, out / "x" / "inside.txt"},
        {"absolute, elsewhere", (scratch / "elsewhere.txt").u16string(), true, false, scratch / "elsewhere.txt"},
        // The reader itself refuses ".." steps below the base, before any
        // call the watch would see.
        {"three levels up", u"../../../up.txt", false, false, scratch / "up.txt"},
        {"up and down again", u"x/../../out2/f.txt", false, false, scratch / "a" / "b" / "out2"},
    };
    int failures = 0;
    for (const auto &c : cases) {
        const bool stopped = guardStops(archive, out, c.target);
        const bool landed = fs::exists(c.lands);
        if (stopped != c.stopped || landed != c.written) {
            std::fprintf(stderr, "guard check \"%s\": %s, %s\n", c.what, stopped ? "stopped" : "not stopped",
                         landed ? "written" : "not written");
            ++failures;
        }
    }
    std::error_code error;
    fs::remove_all(scratch, error);
    std::printf("guard: %d of 4 cases wrong\n", failures);
    return failures == 0 ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifndef _WIN32
    if (argc == 3 && std::strcmp(argv[1], "--check-guard") == 0)
        return checkGuard(argv[2]);
#endif
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto &item : fs::directory_iterator(argv[i]))
                if (item.is_regular_file())
                    files.push_back(item.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                   bytes.size());
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
