// The threads that unpack a package (entrypool.h) feeding the install
// transaction: with any number of threads, the same tree and the same
// outcome of every entry as with one, told in entry order on the calling
// thread; a failure on one thread undoes what the others wrote; a run
// killed while several threads write is undone by the next.
#include "entrypool.h"
#include "installtransaction.h"
#include "nameclash.h"
#include "unzip.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace velmor::extraction;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

struct Outcome
{
    std::int32_t index;
    UnzipResult record;
    UnzipResult result;
    bool operator==(const Outcome &other) const
    {
        return index == other.index && record == other.record && result == other.result;
    }
};

struct Installation
{
    std::vector<Outcome> outcomes; // as the calling thread heard of them
    bool installed = false;        // committed; else rolled back
    bool heardElsewhere = false;   // an entry was told on another thread
};

// Unpacks the package into installDir on the given threads; commits when
// every entry and every placing succeeded, else rolls back. stop, when
// given, hears of each entry done (and may end the process).
Installation install(const fs::path &package, const fs::path &installDir, int threads,
            const std::function<void(std::int32_t)> &stop = nullptr)
{
    Installation run;
    const UnzipHandle zip = UnzipOpen(u16(package).c_str(), nullptr);
    InstallTransaction transaction;
    if (zip == nullptr || !transaction.open(u16(installDir)) || !transaction.begin()) {
        ADD_FAILURE() << "cannot start installing " << package.u8string();
        if (zip != nullptr)
            UnzipClose(zip);
        return run;
    }
    const std::thread::id caller = std::this_thread::get_id();
    bool failed = false;
    unpackEntries(
        zip, threads,
        [&transaction](UnzipHandle handle, std::int32_t index, const UnzipEntry &entry) {
            return transaction.stage(handle, index, entry);
        },
        [&](std::int32_t index, UnzipResult record, UnzipResult result) {
            run.heardElsewhere = run.heardElsewhere || std::this_thread::get_id() != caller;
            run.outcomes.push_back({index, record, result});
            failed = failed || record != UZR_OK || result != UZR_OK;
            if (stop)
                stop(index);
        });
    UnzipClose(zip);
    run.installed = !failed && transaction.place().empty() && transaction.commit();
    if (!run.installed)
        transaction.rollback();
    return run;
}

// A client-like package: folders, nested files of every size from empty to
// a few big ones that go first, stored and deflated, several modes, names
// beyond ASCII. revision changes contents and adds files.
std::vector<TestEntry> clientPackage(int revision)
{
    std::vector<TestEntry> entries = {folderEntry("bin/"), folderEntry("data/"), folderEntry("data/deep/")};
    const std::string tag = "r" + std::to_string(revision) + " ";
    entries.push_back(unixFile("OrvaneClient.exe", tag + noise(1500000, 1), 0100755));
    entries.push_back(file("data/deep/big.pak", tag + std::string(2500000, 'p')));
    for (int i = 0; i < 120 + 10 * revision; ++i) {
        const std::size_t size = static_cast<std::size_t>((i * 7919) % 70000) * (i % 9 == 0 ? 0 : 1);
        TestEntry e = unixFile("data/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat",
                               size == 0 ? "" : tag + noise(size, static_cast<std::uint32_t>(i + revision)),
                               i % 5 == 0 ? 0100444 : 0100644);
        e.method = i % 3 == 0 ? 0 : 8;
        entries.push_back(std::move(e));
    }
    entries.push_back(file("lib/库.dll", tag + noise(1200000, 7)));
    entries.push_back(file("bin/中文说明.txt", tag + "说明"));
    return entries;
}

class EntryPool : public ::testing::Test
{
protected:
    fs::path package(const std::string &name, const std::vector<TestEntry> &entries)
    {
        const fs::path path = m_dir / (name + ".zip");
        writeBytes(path, buildArchive(entries).bytes);
        return path;
    }

    fs::path freshFolder(const std::string &name)
    {
        const fs::path path = m_dir / name;
        removeTree(path);
        fs::create_directories(path);
        return path;
    }

    TempDir m_dir;
};

// Every package of the table, fresh or over an earlier installation, with
// one, two and eight threads: the trees and what the caller heard are the
// same, one entry after the other in entry order.
TEST_F(EntryPool, AnyNumberOfThreadsInstallsWhatOneDoes)
{
    struct Case
    {
        std::string name;
        fs::path earlier; // installed first, on one thread; empty: none
        fs::path package;
    };
    std::vector<Case> cases;
    for (const auto &item : fs::directory_iterator(fs::u8path(VELMOR_ZIP_CORPUS)))
        cases.push_back({item.path().filename().u8string(), {}, item.path()});
    const fs::path version1 = package("client-1", clientPackage(1));
    cases.push_back({"client", {}, version1});
    cases.push_back({"client over the one before", version1, package("client-2", clientPackage(2))});
    std::vector<TestEntry> unreadable = clientPackage(3);
    unreadable[40].method = 12;
    cases.push_back({"a record that cannot be read", {}, package("unreadable", unreadable)});
    // The later of two entries of one name is big: taken first, it would
    // lose to the earlier one.
    cases.push_back({"names that meet on disk", {},
                     package("meeting", {file("x.txt", "1"), file("sub/y", "a"), file("x.txt", noise(3000000, 2)),
                                         file("SUB/Y", "b"), file("z.", "dot")})});
    cases.push_back({"a file where a folder goes", {},
                     package("file-folder", {file("a", "file"), file("b", "b"), file("a/c", "c")})});
    ASSERT_GE(cases.size(), 15u);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> tree;
        Installation one;
        for (const int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            const fs::path target = freshFolder("install");
            if (!c.earlier.empty()) {
                ASSERT_TRUE(install(c.earlier, target, 1).installed);
            }
            const Installation run = install(c.package, target, threads);
            EXPECT_FALSE(run.heardElsewhere);
            for (std::size_t i = 0; i < run.outcomes.size(); ++i)
                ASSERT_EQ(run.outcomes[i].index, static_cast<std::int32_t>(i));
            if (threads == 1) {
                one = run;
                tree = snapshot(target);
                continue;
            }
            EXPECT_EQ(run.installed, one.installed);
            EXPECT_TRUE(run.outcomes == one.outcomes);
            EXPECT_EQ(snapshot(target), tree);
        }
    }
}

// An entry whose data turns out damaged on one thread fails the run; the
// files the other threads wrote go, the earlier installation comes back.
TEST_F(EntryPool, AFailureOnOneThreadUndoesWhatTheOthersWrote)
{
    const fs::path target = freshFolder("install");
    ASSERT_TRUE(install(package("client-1", clientPackage(1)), target, 1).installed);
    const auto before = snapshot(target);
    std::vector<TestEntry> damaged = clientPackage(2);
    const std::size_t bad = damaged.size() / 2;
    damaged[bad] = file("data/damaged.bin", noise(900000, 5));
    damaged[bad].crc = crcOf("something else");

    const Installation run = install(package("damaged", damaged), target, 8);
    EXPECT_FALSE(run.installed);
    ASSERT_EQ(run.outcomes.size(), damaged.size());
    for (const Outcome &outcome : run.outcomes) {
        EXPECT_EQ(outcome.record, UZR_OK);
        EXPECT_EQ(outcome.result, outcome.index == static_cast<std::int32_t>(bad) ? UZR_DECOMPRESS_FAILED : UZR_OK)
            << damaged[static_cast<std::size_t>(outcome.index)].name;
    }
    EXPECT_EQ(snapshot(target), before);
}

// Names are compared as the least forgiving disk compares them: a clash
// found in either order, none where no disk could see one.
TEST_F(EntryPool, NamesThatMayMeetOnDiskAreFound)
{
    struct Pair
    {
        const char16_t *first;
        bool firstFolder;
        const char16_t *second;
        bool secondFolder;
        bool meet;
    };
    const Pair pairs[] = {
        {u"dir/a.txt", false, u"dir/a.txt", false, true},
        {u"a.txt", false, u"A.TXT", false, true},
        {u"Ärger/x", false, u"ärger", false, true},
        {u"a", false, u"a/b", false, true},
        {u"a", false, u"a/", true, true},
        {u"a/", true, u"a/b", false, false},
        {u"a", true, u"A", true, false},
        {u"a\\b", false, u"a/b", false, true},
        {u"x.txt.", false, u"x.txt", false, true},
        {u"x.txt ", false, u"x.txt", false, true},
        {u"x.txt:stream", false, u"x.txt", false, true},
        {u"PROGRA~1/a", false, u"b", false, true},
        {u"中文.txt", false, u"日本.txt", false, false},
        {u"data/a.txt", false, u"data/b.txt", false, false},
        {u"a.txt", false, u"a.txt.bak", false, false},
    };
    for (const Pair &pair : pairs) {
        for (const bool reversed : {false, true}) {
            NameClashes clashes;
            if (reversed) {
                clashes.add(pair.second, pair.secondFolder);
                clashes.add(pair.first, pair.firstFolder);
            } else {
                clashes.add(pair.first, pair.firstFolder);
                clashes.add(pair.second, pair.secondFolder);
            }
            EXPECT_EQ(clashes.found(), pair.meet) << utf8(pair.first) << " / " << utf8(pair.second);
        }
    }
}

#ifndef _WIN32
// A process killed (SIGKILL) while eight threads stage its update is undone
// by the next run: the journal names everything the threads made.
TEST_F(EntryPool, ARunKilledWhileThreadsWriteIsUndone)
{
    const fs::path target = freshFolder("install");
    ASSERT_TRUE(install(package("client-1", clientPackage(1)), target, 1).installed);
    const auto before = snapshot(target);
    const fs::path update = package("client-2", clientPackage(2));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install(update, target, 8, [](std::int32_t index) {
            if (index == 60)
                ::raise(SIGKILL);
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the update was not killed";
    EXPECT_NE(snapshot(target), before) << "nothing was written before the kill";

    InstallTransaction next;
    ASSERT_TRUE(next.open(u16(target)));
    ASSERT_TRUE(next.recover());
    EXPECT_EQ(snapshot(target), before);
}
#endif

} // namespace
