// The install transaction and its journal on real folders: a failed or
// abandoned (killed) run leaves the earlier installation as it was, a
// committed one leaves the new; a journal is hostile input when it is read.
#include "installjournal.h"
#include "installtransaction.h"
#include "unzip.h"

#include "platform/fileidentity.h"
#include "platform/folder.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#include <map>

#ifdef _WIN32
#include "folderaccess_win.h"

#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace velmor::extraction;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

class Transaction : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(installDir()); }
    void TearDown() override { closePackage(); }

    fs::path installDir() const { return m_dir / "install"; }

    void openPackage(const std::vector<TestEntry> &entries)
    {
        closePackage();
        writeBytes(m_dir / "package.zip", buildArchive(entries).bytes);
        m_zip = UnzipOpen(u16(m_dir / "package.zip").c_str(), nullptr);
        ASSERT_NE(m_zip, nullptr);
    }

    void closePackage()
    {
        if (m_zip != nullptr)
            UnzipClose(m_zip);
        m_zip = nullptr;
    }

    // Stages the first count entries of the open package.
    void stage(InstallTransaction &transaction, int count)
    {
        UnzipEntry entry;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(UnzipGetItem(m_zip, i, &entry), UZR_OK);
            ASSERT_EQ(transaction.stage(m_zip, i, entry), UZR_OK) << utf8(entry.path);
        }
    }

    // Opens the package and starts a run of it with its first count entries
    // staged (all of them by default).
    void startRun(InstallTransaction &run, const std::vector<TestEntry> &entries, int count = -1)
    {
        openPackage(entries);
        ASSERT_TRUE(run.open(u16(installDir())));
        ASSERT_TRUE(run.begin());
        stage(run, count < 0 ? static_cast<int>(entries.size()) : count);
    }

    // A whole update, committed.
    void install(const std::vector<TestEntry> &entries)
    {
        InstallTransaction run;
        startRun(run, entries);
        ASSERT_TRUE(run.place().empty());
        ASSERT_TRUE(run.commit());
    }

    // The next run: its recovery of whatever the last one left.
    bool recover()
    {
        InstallTransaction next;
        return next.open(u16(installDir())) && next.recover();
    }

    TempDir m_dir;
    UnzipHandle m_zip = nullptr;
};

const std::vector<TestEntry> kVersion1 = {
    file("OrvaneClient.exe", "client 1"), folderEntry("data/"), file("data/config.json", "{1}"),
    file("lib/core.dll", std::string(70000, '1')),
};
const std::vector<TestEntry> kVersion2 = {
    file("OrvaneClient.exe", "client 2"), folderEntry("data/"), file("data/config.json", "{2}"),
    file("lib/core.dll", std::string(90000, '2')), folderEntry("plugins/a/"), file("plugins/a/b/p.dll", "p"),
    file("new.txt", "new"),
};

TEST_F(Transaction, CommittedUpdateLeavesTheNewTreeAndNoTrace)
{
    install(kVersion1);
    install(kVersion2);
    EXPECT_EQ(readBytes(installDir() / "OrvaneClient.exe"), "client 2");
    EXPECT_EQ(readBytes(installDir() / "lib" / "core.dll"), std::string(90000, '2'));
    EXPECT_EQ(readBytes(installDir() / "plugins" / "a" / "b" / "p.dll"), "p");
    for (const auto &[path, description] : snapshot(installDir()))
        EXPECT_EQ(path.find(".velmor-"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(installDir() / "velmor-install.journal"));
}

// A run stopped at any step (the object abandoned as a kill leaves it) is
// undone by the next run's recovery: the earlier installation comes back
// byte for byte. Once committed it is finished instead.
TEST_F(Transaction, AnAbandonedRunIsUndoneOrFinishedByTheNextOne)
{
    enum Step { Begun, SomeStaged, AllStaged, Placed, IdWritten, Committed };
    for (const Step step : {Begun, SomeStaged, AllStaged, Placed, IdWritten, Committed}) {
        SCOPED_TRACE(step);
        fs::remove_all(installDir());
        fs::create_directories(installDir());
        install(kVersion1);
        const auto before = snapshot(installDir());
        {
            InstallTransaction run;
            startRun(run, kVersion2, step == Begun ? 0 : step == SomeStaged ? 4 : -1);
            if (step >= Placed) {
                ASSERT_TRUE(run.place().empty());
            }
            if (step >= IdWritten) {
                ASSERT_TRUE(run.installFile(u"data/info.txt", "id"));
            }
            if (step >= Committed) {
                ASSERT_TRUE(run.commit());
            }
        }
        closePackage();
        ASSERT_TRUE(recover());
        if (step == Committed) {
            EXPECT_EQ(readBytes(installDir() / "OrvaneClient.exe"), "client 2");
            EXPECT_EQ(readBytes(installDir() / "data" / "info.txt"), "id");
        } else {
            EXPECT_EQ(snapshot(installDir()), before);
        }
        ASSERT_TRUE(recover()) << "a second recovery finds nothing to do";
    }
}

TEST_F(Transaction, RollbackPutsEverythingBack)
{
    install(kVersion1);
    const auto before = snapshot(installDir());
    InstallTransaction run;
    startRun(run, kVersion2);
    ASSERT_TRUE(run.place().empty());
    ASSERT_TRUE(run.installFile(u"data/info.txt", "id"));
    EXPECT_EQ(readBytes(installDir() / "data" / "info.txt"), "id");
    ASSERT_TRUE(run.rollback());
    EXPECT_EQ(snapshot(installDir()), before);
}

// Two entries of one name: the later wins, and undoing brings back what
// stood there before the first.
TEST_F(Transaction, AnEntryNamedTwiceIsUndoneToTheFirstState)
{
    install({file("twice.txt", "old")});
    const auto before = snapshot(installDir());
    InstallTransaction run;
    startRun(run, {file("twice.txt", "first"), file("other.txt", "x"), file("twice.txt", "second")});
    ASSERT_TRUE(run.place().empty());
    EXPECT_EQ(readBytes(installDir() / "twice.txt"), "second");
    ASSERT_TRUE(run.rollback());
    EXPECT_EQ(snapshot(installDir()), before);
}

// An update leaves alone a file that already holds its entry: the same
// file stays (its identity unchanged), while every doubt writes the entry
// as usual: other bytes of the same size, another permission, a second
// name (a hard link made by someone else could change it later), a link.
TEST_F(Transaction, AnUpdateLeavesFilesThatHoldTheirEntryAlone)
{
    TestEntry readOnly = file("readonly.txt", "same bytes");
    readOnly.versionMadeBy = 20; // made on DOS: the attributes count
    readOnly.externalAttributes = kUnzipAttributeReadOnly;
    const std::vector<TestEntry> v1 = {
        file("same.txt", "same bytes"),   file("deep/er/same.dll", std::string(100000, 's')),
        file("size.txt", "abc"),          file("linked.txt", "linked"),
        file("readonly.txt", "same bytes"), unixFile("tool.sh", "#!/bin/sh\n", 0100755),
        file("link.txt", "target"),
    };
    const std::vector<TestEntry> v2 = {
        file("same.txt", "same bytes"), file("deep/er/same.dll", std::string(100000, 's')),
        file("size.txt", "abd"),        file("linked.txt", "linked"),
        readOnly,                       unixFile("tool.sh", "#!/bin/sh\n", 0100644),
        file("link.txt", "target"),
    };
    install(v1);
    fs::create_hard_link(installDir() / "linked.txt", m_dir / "second-name.txt");
    bool links = false;
#ifndef _WIN32
    fs::rename(installDir() / "link.txt", m_dir / "link-target.txt");
    fs::create_symlink(m_dir / "link-target.txt", installDir() / "link.txt");
    links = true;
#endif
    const auto identity = [&](const char16_t *path) {
        std::vector<std::u16string> names;
        EXPECT_TRUE(velmor::platform::splitRelativePath(path, &names));
        velmor::platform::Folder folder = velmor::platform::openRootFolder(u16(installDir()).c_str());
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            velmor::platform::Folder below;
            EXPECT_EQ(velmor::platform::openFolderIn(folder, names[i].c_str(), &below),
                      velmor::platform::OpenFolderResult::Opened);
            folder = std::move(below);
        }
        velmor::platform::FileIdentity id;
        EXPECT_TRUE(velmor::platform::identityOfName(folder, names.back().c_str(), &id));
        return id;
    };
    struct Case
    {
        const char16_t *path;
        bool keptOnPosix;
        bool keptOnWindows;
    };
    const Case cases[] = {
        {u"same.txt", true, true},       {u"deep/er/same.dll", true, true}, {u"size.txt", false, false},
        {u"linked.txt", false, false},   {u"readonly.txt", false, false},   {u"tool.sh", false, true},
        {u"link.txt", !links, !links},
    };
    std::map<std::u16string, velmor::platform::FileIdentity> before;
    for (const Case &c : cases)
        before[c.path] = identity(c.path);

    // Undone, the kept files are still the same files.
    {
        InstallTransaction run;
        startRun(run, v2);
        ASSERT_TRUE(run.place().empty());
        ASSERT_TRUE(run.rollback());
    }
    for (const Case &c : cases)
        EXPECT_TRUE(identity(c.path) == before[c.path]) << utf8(c.path) << " after the rollback";

    install(v2);
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const Case &c : cases) {
        const bool kept = windows ? c.keptOnWindows : c.keptOnPosix;
        EXPECT_EQ(identity(c.path) == before[c.path], kept) << utf8(c.path);
    }
    EXPECT_EQ(readBytes(installDir() / "size.txt"), "abd");
    EXPECT_EQ(readBytes(m_dir / "second-name.txt"), "linked") << "the other name keeps the old file";
#ifndef _WIN32
    EXPECT_EQ(fs::symlink_status(installDir() / "link.txt").type(), fs::file_type::regular);
    EXPECT_EQ(readBytes(m_dir / "link-target.txt"), "target");
    EXPECT_EQ(fs::status(installDir() / "tool.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(installDir() / "readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
#endif
    EXPECT_FALSE(fs::exists(installDir() / "velmor-install.journal"));
}

#ifndef _WIN32
// A file that another user owns (or could write) is not trusted to hold
// its entry, whatever it holds now: it is replaced by the installer's own.
TEST_F(Transaction, AFileOfAnotherUserIsReplacedEvenWhenItHoldsTheEntry)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a file of another user (65534)";
    install({file("a.txt", "same"), file("b.txt", "same")});
    ASSERT_EQ(::chown((installDir() / "a.txt").c_str(), 65534, 65534), 0);
    fs::permissions(installDir() / "b.txt", fs::perms::others_write, fs::perm_options::add);
    install({file("a.txt", "same"), file("b.txt", "same")});
    struct stat a, b;
    ASSERT_EQ(::stat((installDir() / "a.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((installDir() / "b.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_uid, 0u);
    EXPECT_EQ(b.st_mode & 07777, 0644u);
}
#endif

// A folder where a file goes fails the entry when it is staged; one that
// turns up before the files are placed fails the placing, and then nothing
// at all is placed.
TEST_F(Transaction, AFolderAtAFileTargetFails)
{
    fs::create_directories(installDir() / "taken");
    writeBytes(installDir() / "a", "old a");
    writeBytes(installDir() / "b", "old b");
    openPackage({file("taken", "file"), file(".", "dot"), file("a", "new a"), file("b", "new b")});
    InstallTransaction run;
    ASSERT_TRUE(run.open(u16(installDir())));
    ASSERT_TRUE(run.begin());
    UnzipEntry entry;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(UnzipGetItem(m_zip, i, &entry), UZR_OK);
        EXPECT_EQ(run.stage(m_zip, i, entry), UZR_OPEN_FAILED) << utf8(entry.path);
    }
    for (int i = 2; i < 4; ++i) {
        ASSERT_EQ(UnzipGetItem(m_zip, i, &entry), UZR_OK);
        ASSERT_EQ(run.stage(m_zip, i, entry), UZR_OK);
    }
    fs::remove(installDir() / "a");
    fs::create_directories(installDir() / "a");
    const std::vector<EntryFailure> failures = run.place();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].index, 2);
    EXPECT_EQ(failures[0].path, u"a");
    EXPECT_EQ(failures[0].code, UZR_OPEN_FAILED);
    EXPECT_EQ(readBytes(installDir() / "b"), "old b");
    ASSERT_TRUE(run.rollback());
    EXPECT_EQ(snapshot(installDir()).size(), 3u);
    EXPECT_TRUE(fs::is_directory(installDir() / "taken"));
    EXPECT_EQ(readBytes(installDir() / "b"), "old b");
}

TEST_F(Transaction, JournalRecordsRoundTrip)
{
    const std::vector<std::u16string> odd = {u"a b", u"100%", u"line\nbreak", fromUtf8("中文"), u"x"};
    for (const JournalRecord::Type type :
         {JournalRecord::Type::Folder, JournalRecord::Type::Stage, JournalRecord::Type::Add,
          JournalRecord::Type::Replace, JournalRecord::Type::Commit, JournalRecord::Type::Leftover}) {
        JournalRecord record;
        record.type = type;
        const bool numbered = type == JournalRecord::Type::Stage || type == JournalRecord::Type::Add
                              || type == JournalRecord::Type::Replace;
        record.number = numbered ? 65537 : 0;
        if (type != JournalRecord::Type::Commit) {
            record.names = odd;
            record.identity = {2049, 131073};
            record.identified = true;
        }
        // Made things are noted without an identity first (the plan), then
        // with it; replaced and leftover files always have one.
        const bool planned = type == JournalRecord::Type::Folder || type == JournalRecord::Type::Stage
                             || type == JournalRecord::Type::Add;
        for (const bool identified : {true, false}) {
            if (!identified && !planned)
                continue;
            if (!identified) {
                record.identity = {};
                record.identified = false;
            }
            Journal journal;
            ASSERT_TRUE(parseJournal(formatHeader("0123abcd") + formatRecord(record), &journal))
                << formatRecord(record);
            EXPECT_EQ(journal.tag, "0123abcd");
            ASSERT_EQ(journal.records.size(), 1u);
            EXPECT_EQ(journal.records[0].type, type);
            EXPECT_EQ(journal.records[0].number, record.number);
            EXPECT_EQ(journal.records[0].names, record.names);
            EXPECT_EQ(journal.records[0].identity, record.identity);
            EXPECT_EQ(journal.records[0].identified, record.identified);
        }
    }
}

// Only the exact form the installer writes is read; anything else refuses
// the whole journal, so that nothing is done for it.
TEST_F(Transaction, JournalsAreParsedStrictly)
{
    const std::string header = "velmor-install-journal 2 0123abcd\n";
    Journal journal;
    EXPECT_TRUE(parseJournal(header + "add 3 1:2 data/a.txt\nrepl", &journal)) << "a record cut short";
    EXPECT_EQ(journal.records.size(), 1u);
    EXPECT_FALSE(parseJournal("", &journal)) << "no header";
    const char *const refused[] = {
        "\n",
        "velmor-install-journal 3 0123abcd\n",
        "velmor-install-journal 2 0123ABCD\n",
        "velmor-install-journal 2 0123abc\n",
        "velmor-install-journal 2 0123abcd \n",
        "#add 3 1:1 a\n",
        "add 3 1:1\n",
        "add 3 1:1 a b\n",
        "add 03 1:1 a\n",
        "add -3 1:1 a\n",
        "add 2147483648 1:1 a\n",
        "add 3 1:1 ../outside\n",
        "add 3 1:1 data/../../outside\n",
        "add 3 1:1 /etc/passwd\n",
        "add 3 1:1 data//a\n",
        "add 3 1:1 data/./a\n",
        "add 3 1:1 data/\n",
        "add 3 1:1 a%2Fb\n",
        "add 3 1:1 a%5Cb\n",
        "add 3 1:1 a%41\n",
        "add 3 1:1 a%e4%b8%ad\n",
        "add 3 1:1 a%FF\n",
        "add 3 1:1 a%0\n",
        "add 3 1:1 a%00b\n",
        "add 3 1:1 a\tb\n",
        "commit 1\n",
        "folder\n",
        "add 3 1:1 a\r\n",
    };
    for (const char *line : refused) {
        const std::string text = std::string(line).rfind("velmor", 0) == 0 ? line : header + line;
        EXPECT_FALSE(parseJournal(text, &journal)) << text;
    }
#ifdef _WIN32
    // Names Windows takes for a device or a data stream.
    for (const char *line : {"add 3 1:1 data/con\n", "add 3 1:1 a:b\n", "add 3 1:1 NUL.txt\n"})
        EXPECT_FALSE(parseJournal(header + line, &journal)) << line;
#endif
    EXPECT_TRUE(parseJournal(header + "add 3 1:1 a%E4%B8%AD\n", &journal));
    EXPECT_EQ(journal.records[0].names, std::vector<std::u16string>{fromUtf8("a中")});
}

// A journal planted by someone else: what it names outside the install
// directory, or through a link, is never touched; one that is not a plain
// file is not even opened.
TEST_F(Transaction, AHostileJournalTouchesNothingOutside)
{
    writeBytes(m_dir / "victim", "victim");
    writeBytes(installDir() / "velmor-install.journal",
               "velmor-install-journal 2 0123abcd\nadd 1 1:1 ../victim\n");
    ASSERT_TRUE(recover());
    EXPECT_EQ(readBytes(m_dir / "victim"), "victim");
    EXPECT_FALSE(fs::exists(installDir() / "velmor-install.journal")) << "an unusable journal is dropped";

    fs::create_directories(installDir() / "velmor-install.journal");
    InstallTransaction run;
    ASSERT_TRUE(run.open(u16(installDir())));
    EXPECT_TRUE(run.recover());
    EXPECT_FALSE(run.begin()) << "no journal can be made where a folder stands";
    EXPECT_TRUE(fs::is_directory(installDir() / "velmor-install.journal"));
}

#ifndef _WIN32
TEST_F(Transaction, AJournalIsNeverReadThroughALinkOrFromAFifo)
{
    fs::create_directories(m_dir / "outside");
    writeBytes(m_dir / "outside" / "victim", "victim");
    writeBytes(m_dir / "real-journal", "velmor-install-journal 2 0123abcd\nadd 1 1:1 victim\n");
    fs::create_directory_symlink("../outside", installDir() / "data");
    fs::create_symlink("../real-journal", installDir() / "velmor-install.journal");
    ASSERT_TRUE(recover());
    EXPECT_EQ(readBytes(m_dir / "outside" / "victim"), "victim");
    EXPECT_EQ(readBytes(m_dir / "real-journal"), "velmor-install-journal 2 0123abcd\nadd 1 1:1 victim\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(installDir() / "velmor-install.journal")));

    // A journal of the right form whose path leads through a link.
    writeBytes(installDir() / "velmor-install.journal", "velmor-install-journal 2 0123abcd\nadd 1 1:1 data/victim\n");
    ASSERT_TRUE(recover());
    EXPECT_EQ(readBytes(m_dir / "outside" / "victim"), "victim");

    ASSERT_EQ(::mkfifo((installDir() / "velmor-install.journal").c_str(), 0644), 0);
    ::alarm(60); // reading the FIFO would wait for a writer
    EXPECT_TRUE(recover());
    ::alarm(0);
}

// The real thing: a process killed (SIGKILL) with its update half placed
// is undone by the next.
TEST_F(Transaction, ARunKilledAfterPlacingIsUndone)
{
    install(kVersion1);
    const auto before = snapshot(installDir());
    openPackage(kVersion2);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallTransaction run;
        UnzipEntry entry;
        bool ok = run.open(u16(installDir())) && run.begin();
        for (int i = 0; ok && i < static_cast<int>(kVersion2.size()); ++i)
            ok = UnzipGetItem(m_zip, i, &entry) == UZR_OK && run.stage(m_zip, i, entry) == UZR_OK;
        if (ok && run.place().empty())
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child's update failed";
    EXPECT_EQ(readBytes(installDir() / "OrvaneClient.exe"), "client 2") << "it was placed";
    ASSERT_TRUE(recover());
    EXPECT_EQ(snapshot(installDir()), before);
}
#endif

#ifdef _WIN32
fs::path besideThisTest(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / name;
}

struct RunningProgram
{
    PROCESS_INFORMATION process = {};
    explicit RunningProgram(const fs::path &program)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process);
    }
    ~RunningProgram() { stop(); }
    bool running() const { return process.hProcess != nullptr && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    void stop()
    {
        if (process.hProcess == nullptr)
            return;
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = {};
    }
};

// The client runs while it is updated: its file is moved aside, the new
// one takes the name; the old one cannot be removed while it runs, so it
// stays as "<name>_old" until an update after it has ended. Undoing an
// update puts the running program's file back under its name.
TEST_F(Transaction, ARunningClientIsReplacedAndItsFileRemovedLater)
{
    const fs::path client = installDir() / "OrvaneClient.exe";
    fs::copy_file(besideThisTest(L"sleeper_win.exe"), client);
    const std::string program = readBytes(client);
    RunningProgram running(client);
    ASSERT_TRUE(running.running());

    {
        InstallTransaction run;
        startRun(run, {file("OrvaneClient.exe", "client 2")});
        ASSERT_TRUE(run.place().empty());
        EXPECT_EQ(readBytes(client), "client 2");
        ASSERT_TRUE(run.rollback());
        EXPECT_EQ(readBytes(client), program);
    }
    install({file("OrvaneClient.exe", "client 2")});
    EXPECT_EQ(readBytes(client), "client 2");
    EXPECT_EQ(readBytes(installDir() / "OrvaneClient.exe_old"), program);
    EXPECT_TRUE(running.running());

    running.stop();
    install({file("OrvaneClient.exe", "client 3")});
    EXPECT_EQ(readBytes(client), "client 3");
    EXPECT_FALSE(fs::exists(installDir() / "OrvaneClient.exe_old"));
    EXPECT_FALSE(fs::exists(installDir() / "velmor-install.journal"));
}

// An older "<name>_old" that no journal knew is cleared out of the way only
// where nobody but the installer's user could have put it. In a folder that
// others may change it stays, whoever's it is, and the running program's
// file stays under its backup name, noted in the journal.
TEST_F(Transaction, AnUnknownOldFileInAFolderOthersMayChangeStays)
{
    const fs::path client = installDir() / "OrvaneClient.exe";
    fs::copy_file(besideThisTest(L"sleeper_win.exe"), client);
    const std::string program = readBytes(client);
    writeBytes(installDir() / "OrvaneClient.exe_old", "someone else's");
    ASSERT_TRUE(setFolderAccess(installDir(), L"D:(A;;FA;;;SY)(A;;FA;;;WD)"));
    RunningProgram running(client);
    ASSERT_TRUE(running.running());

    install({file("OrvaneClient.exe", "client 2")});
    EXPECT_EQ(readBytes(client), "client 2");
    EXPECT_EQ(readBytes(installDir() / "OrvaneClient.exe_old"), "someone else's");
    bool backupKept = false;
    for (const auto &item : fs::directory_iterator(installDir())) {
        const std::string leaf = item.path().filename().u8string();
        if (leaf.rfind(".velmor-", 0) == 0 && leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".old") == 0)
            backupKept = readBytes(item.path()) == program;
    }
    EXPECT_TRUE(backupKept) << "the running program's file under its backup name";
    EXPECT_TRUE(fs::exists(installDir() / "velmor-install.journal"));
    running.stop();
}
#endif

} // namespace
