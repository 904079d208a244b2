// The journal as an attacker would use it, on real folders: one that
// anybody but the installer's user could have written is not acted on; a
// trusted one removes or puts back only the very files it names (a file
// that took a name since stays); any journal is refused or recovered in a
// bounded time.
#include "installjournal.h"
#include "installtransaction.h"
#include "unzip.h"

#include "platform/fileidentity.h"

#include "testdir.h"
#include "zipbuilder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace velmor::extraction;
using namespace ziptest;
namespace fs = std::filesystem;
namespace platform = velmor::platform;

namespace {

std::vector<std::u16string> namesOf(const std::u16string &path)
{
    std::vector<std::u16string> names;
    platform::splitRelativePath(path, &names);
    return names;
}

// The identity of what stands at a path below root (not followed).
platform::FileIdentity identityAt(const fs::path &root, const std::u16string &path)
{
    const platform::Folder top = platform::openRootFolder(u16(root).c_str());
    std::vector<std::u16string> names = namesOf(path);
    platform::Folder parent;
    const platform::Folder *in = &top;
    if (names.size() > 1) {
        EXPECT_EQ(platform::openFolderPath(top, names, names.size() - 1, false, nullptr, &parent),
                  platform::OpenFolderResult::Opened);
        in = &parent;
    }
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::identityOfName(*in, names.back().c_str(), &identity)) << utf8(path.c_str());
    return identity;
}

JournalRecord recordOf(JournalRecord::Type type, std::uint32_t number, const std::u16string &path,
                       const platform::FileIdentity &identity)
{
    JournalRecord record;
    record.type = type;
    record.number = number;
    record.names = namesOf(path);
    record.identity = identity;
    record.identified = true;
    return record;
}

class JournalTrust : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(installDir()); }

    fs::path installDir() const { return m_dir / "install"; }
    fs::path journalPath() const { return installDir() / "velmor-install.journal"; }

    // A journal of the right form, each record naming the identity that
    // stands at its path now: only who wrote it can make it untrusted.
    void plantJournal(const std::vector<JournalRecord> &records)
    {
        std::string text = formatHeader("0123abcd");
        for (const JournalRecord &record : records)
            text += formatRecord(record);
        writeBytes(journalPath(), text);
    }

    bool recover(std::vector<std::string> *lines = nullptr)
    {
        const LogSink sink = [lines](const std::vector<LogItem> &items) {
            if (lines == nullptr)
                return;
            std::string line;
            for (const LogItem &item : items)
                line += (line.empty() ? "" : " ")
                        + (item.kind == LogItem::Kind::Text ? utf8(item.text.c_str()) : item.label);
            lines->push_back(line);
        };
        InstallTransaction next(sink);
        return next.open(u16(installDir())) && next.recover();
    }

    TempDir m_dir;
};

bool anyLineHas(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(JournalTrust, IdentitiesAndBoundsRoundTripAndAreParsedStrictly)
{
    JournalRecord record = recordOf(JournalRecord::Type::Replace, 7, u"a/b", {18446744073709551615u, 42});
    Journal journal;
    ASSERT_TRUE(parseJournal(formatHeader("0123abcd") + formatRecord(record), &journal));
    ASSERT_EQ(journal.records.size(), 1u);
    EXPECT_EQ(journal.records[0].identity, record.identity);
    EXPECT_EQ(formatRecord(record), "replace 7 18446744073709551615:42 a/b\n");

    const std::string header = formatHeader("0123abcd");
    for (const char *line : {"add 3 a\n", "add 3 1: a\n", "add 3 :1 a\n", "add 3 01:1 a\n", "add 3 1:2:3 a\n",
                             "add 3 18446744073709551616:1 a\n", "add 3 1:-1 a\n", "leftover a\n",
                             "folder 1:x a\n", "commit 1:1\n", "replace 3 - a\n", "leftover - a\n",
                             "add 3 -- a\n", "add 3 -1 a\n"})
        EXPECT_FALSE(parseJournal(header + line, &journal)) << line;
    EXPECT_FALSE(parseJournal("velmor-install-journal 1 0123abcd\nadd 3 a\n", &journal))
        << "a journal without identities is never acted on";

    // Paths up to the deepest an entry can have, no deeper.
    std::string deep;
    for (std::size_t i = 0; i < kMaxJournalPathNames; ++i)
        deep += i == 0 ? "d" : "/d";
    EXPECT_TRUE(parseJournal(header + "add 3 1:1 " + deep + "\n", &journal));
    EXPECT_FALSE(parseJournal(header + "add 3 1:1 " + deep + "/d\n", &journal));

    std::string many = header;
    for (std::size_t i = 0; i < kMaxJournalRecords; ++i)
        many += "commit\n";
    EXPECT_TRUE(parseJournal(many, &journal));
    EXPECT_FALSE(parseJournal(many + "commit\n", &journal));

    // The writer keeps to the same bounds.
    JournalWriter writer;
    const platform::Folder root = platform::openRootFolder(u16(installDir()).c_str());
    ASSERT_TRUE(writer.create(root, "0123abcd"));
    record.names.assign(kMaxJournalPathNames, u"d");
    EXPECT_TRUE(writer.append(record));
    record.names.push_back(u"d");
    EXPECT_FALSE(writer.append(record));
    EXPECT_TRUE(writer.remove(root));
}

// A trusted journal of a run that died, whose names have since been taken
// by other files (the user's own, saved over ours): they all stay; what
// still is ours goes.
TEST_F(JournalTrust, RecoveryTouchesOnlyTheFilesTheJournalNames)
{
    fs::create_directories(installDir() / "made");
    fs::create_directories(installDir() / "theirs-folder");
    for (const char *name : {"ours.txt", "theirs.txt", "made/ours.dll", ".velmor-0123abcd-4.new",
                             ".velmor-0123abcd-5.new", "kept.txt", ".velmor-0123abcd-6.old", "replaced.txt"})
        writeBytes(installDir() / name, std::string("run's ") + name);
    writeBytes(installDir() / "restored.txt", "new file of the run");
    writeBytes(installDir() / ".velmor-0123abcd-7.old", "the earlier installation's file");
    writeBytes(installDir() / ".velmor-0123abcd-8.old", "the earlier installation's file");
    std::vector<JournalRecord> records = {
        recordOf(JournalRecord::Type::Folder, 0, u"made", identityAt(installDir(), u"made")),
        recordOf(JournalRecord::Type::Folder, 0, u"theirs-folder", identityAt(installDir(), u"theirs-folder")),
        recordOf(JournalRecord::Type::Add, 1, u"made/ours.dll", identityAt(installDir(), u"made/ours.dll")),
        recordOf(JournalRecord::Type::Add, 2, u"ours.txt", identityAt(installDir(), u"ours.txt")),
        recordOf(JournalRecord::Type::Add, 3, u"theirs.txt", identityAt(installDir(), u"theirs.txt")),
        recordOf(JournalRecord::Type::Stage, 4, u"a", identityAt(installDir(), u".velmor-0123abcd-4.new")),
        recordOf(JournalRecord::Type::Stage, 5, u"b", identityAt(installDir(), u".velmor-0123abcd-5.new")),
        // Its backup was replaced since: the file at the name stays.
        recordOf(JournalRecord::Type::Replace, 6, u"kept.txt", identityAt(installDir(), u".velmor-0123abcd-6.old")),
        recordOf(JournalRecord::Type::Stage, 7, u"restored.txt", identityAt(installDir(), u"restored.txt")),
        recordOf(JournalRecord::Type::Replace, 7, u"restored.txt",
                 identityAt(installDir(), u".velmor-0123abcd-7.old")),
        // Its backup is the run's, but the name holds another file now.
        recordOf(JournalRecord::Type::Replace, 8, u"replaced.txt",
                 identityAt(installDir(), u".velmor-0123abcd-8.old")),
    };
    plantJournal(records);
    // The user's files, each saved over one of the run's names (a new file
    // renamed in, as editors save), and a folder made where the run's was.
    // All are made before the first is renamed in: a file made after one
    // of the run's files is gone may get its inode again (ext4; Wine takes
    // the file index from it), which NTFS would never give a new file.
    const std::vector<std::string> names = {"theirs.txt", ".velmor-0123abcd-5.new", ".velmor-0123abcd-6.old",
                                            "replaced.txt"};
    for (std::size_t i = 0; i < names.size(); ++i)
        writeBytes(m_dir / ("saving-" + std::to_string(i)), "the user's " + names[i]);
    for (std::size_t i = 0; i < names.size(); ++i)
        fs::rename(m_dir / ("saving-" + std::to_string(i)), installDir() / names[i]);
    fs::create_directories(m_dir / "new-folder");
    fs::remove(installDir() / "theirs-folder");
    fs::rename(m_dir / "new-folder", installDir() / "theirs-folder");

    std::vector<std::string> lines;
    ASSERT_TRUE(recover(&lines));
    EXPECT_FALSE(fs::exists(installDir() / "made"));
    EXPECT_FALSE(fs::exists(installDir() / "ours.txt"));
    EXPECT_FALSE(fs::exists(installDir() / ".velmor-0123abcd-4.new"));
    EXPECT_EQ(readBytes(installDir() / "restored.txt"), "the earlier installation's file");
    EXPECT_FALSE(fs::exists(installDir() / ".velmor-0123abcd-7.old"));
    EXPECT_EQ(readBytes(installDir() / "theirs.txt"), "the user's theirs.txt");
    EXPECT_EQ(readBytes(installDir() / ".velmor-0123abcd-5.new"), "the user's .velmor-0123abcd-5.new");
    EXPECT_EQ(readBytes(installDir() / ".velmor-0123abcd-6.old"), "the user's .velmor-0123abcd-6.old");
    EXPECT_EQ(readBytes(installDir() / "kept.txt"), "run's kept.txt");
    EXPECT_EQ(readBytes(installDir() / "replaced.txt"), "the user's replaced.txt");
    EXPECT_EQ(readBytes(installDir() / ".velmor-0123abcd-8.old"), "the earlier installation's file");
    EXPECT_TRUE(fs::is_directory(installDir() / "theirs-folder"));
    EXPECT_TRUE(anyLineHas(lines, "not the file the journal names, kept")) << lines.size();
    EXPECT_FALSE(fs::exists(journalPath()));
}

#ifndef _WIN32
JournalRecord plannedRecord(JournalRecord::Type type, std::uint32_t number, const std::u16string &path)
{
    JournalRecord record;
    record.type = type;
    record.number = number;
    record.names = namesOf(path);
    return record;
}

// Names the run planned but whose identity never reached the journal (a
// power cut right after they were made): what stands there goes by name
// only when nobody but the installer's user can have put it there, every
// folder on its way included; elsewhere it stays.
TEST_F(JournalTrust, APlannedNameWithoutItsIdentityGoesOnlyFromAPrivateFolder)
{
    using Type = JournalRecord::Type;
    for (const char *folder : {"own/sub", "shared/sub", "shared/inner"})
        fs::create_directories(installDir() / folder);
    for (const char *name : {"top.txt", "own/a.txt", "own/.velmor-0123abcd-5.new", "shared/b.txt",
                             "shared/inner/c.txt", "shared/.velmor-0123abcd-7.new"})
        writeBytes(installDir() / name, name);
    ASSERT_EQ(::chmod((installDir() / "shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((installDir() / "shared" / "inner").c_str(), 0755), 0);
    plantJournal({
        plannedRecord(Type::Folder, 0, u"own"), // stood before the run: not planned
        plannedRecord(Type::Folder, 0, u"own/sub"),
        plannedRecord(Type::Folder, 0, u"shared/sub"),
        plannedRecord(Type::Folder, 0, u"shared/inner"),
        plannedRecord(Type::Add, 1, u"top.txt"),
        plannedRecord(Type::Add, 2, u"own/a.txt"),
        plannedRecord(Type::Stage, 5, u"own/x.txt"),
        plannedRecord(Type::Add, 3, u"shared/b.txt"),
        plannedRecord(Type::Add, 4, u"shared/inner/c.txt"),
        plannedRecord(Type::Stage, 7, u"shared/y.txt"),
        plannedRecord(Type::Add, 6, u"never-made.txt"),
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(recover(&lines));
    for (const char *gone : {"top.txt", "own/a.txt", "own/.velmor-0123abcd-5.new", "own/sub"})
        EXPECT_FALSE(fs::exists(installDir() / gone)) << gone;
    for (const char *kept : {"shared/b.txt", "shared/inner/c.txt", "shared/.velmor-0123abcd-7.new"})
        EXPECT_EQ(readBytes(installDir() / kept), kept);
    EXPECT_TRUE(fs::is_directory(installDir() / "shared" / "sub"));
    EXPECT_TRUE(anyLineHas(lines, "not the file the journal names, kept"));
    EXPECT_FALSE(fs::exists(journalPath()));
}

// The first installation, killed (SIGKILL) while it stages; the user then
// saves a file of their own under one of its names. The next run undoes
// the rest and keeps the user's file.
TEST_F(JournalTrust, AKilledFirstInstallationKeepsTheUsersFileAtItsName)
{
    const std::vector<TestEntry> entries = {file("OrvaneClient.exe", "client"), file("data/config.json", "{}"),
                                            file("lib/core.dll", std::string(70000, 'c')),
                                            file("readme.txt", "read me")};
    writeBytes(m_dir / "package.zip", buildArchive(entries).bytes);
    // With the plan, as the installer runs, and without.
    for (const bool planned : {true, false}) {
    SCOPED_TRACE(planned ? "planned" : "not planned");
    fs::remove_all(installDir());
    fs::create_directories(installDir());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UnzipHandle zip = UnzipOpen(u16(m_dir / "package.zip").c_str(), nullptr);
        InstallTransaction run;
        UnzipEntry entry;
        bool ok = zip != nullptr && run.open(u16(installDir())) && run.begin() && (!planned || run.plan(zip));
        for (int i = 0; ok && i < 3; ++i)
            ok = UnzipGetItem(zip, i, &entry) == UZR_OK && run.stage(zip, i, entry) == UZR_OK;
        if (ok)
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child's run failed";
    ASSERT_EQ(readBytes(installDir() / "data" / "config.json"), "{}") << "staged at its free name";

    writeBytes(m_dir / "saving", "the user's own config");
    fs::rename(m_dir / "saving", installDir() / "data" / "config.json");
    ASSERT_TRUE(recover());
    EXPECT_EQ(readBytes(installDir() / "data" / "config.json"), "the user's own config");
    EXPECT_FALSE(fs::exists(installDir() / "OrvaneClient.exe"));
    EXPECT_FALSE(fs::exists(installDir() / "lib"));
    EXPECT_EQ(snapshot(installDir()).size(), 2u) << "data/ and the user's file only";
    }
}

// A journal someone else could have written is not acted on at all, nor
// removed: planted in a shared sticky folder, by its owner or by another
// user, or made writable by others.
TEST_F(JournalTrust, AJournalAnyoneElseCouldWriteIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files of another user (65534)";
    constexpr uid_t kNobody = 65534;
    // Root's socket, a root file in a root-owned folder, another user's
    // file, each named by the journal with its true identity.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (installDir() / "root.sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    fs::create_directories(installDir() / "rootonly");
    writeBytes(installDir() / "rootonly" / "secret", "root's");
    writeBytes(installDir() / "nobodys", "nobody's");
    ASSERT_EQ(::chown((installDir() / "nobodys").c_str(), kNobody, kNobody), 0);
    const std::vector<JournalRecord> records = {
        recordOf(JournalRecord::Type::Add, 1, u"root.sock", identityAt(installDir(), u"root.sock")),
        recordOf(JournalRecord::Type::Add, 2, u"rootonly/secret", identityAt(installDir(), u"rootonly/secret")),
        recordOf(JournalRecord::Type::Add, 3, u"nobodys", identityAt(installDir(), u"nobodys")),
        recordOf(JournalRecord::Type::Folder, 0, u"rootonly", identityAt(installDir(), u"rootonly")),
    };
    const auto before = snapshot(installDir());

    struct Case
    {
        const char *what;
        mode_t folderMode;
        uid_t journalOwner;
        mode_t journalMode;
        const char *why;
    };
    const Case cases[] = {
        {"planted by another user in a sticky shared folder", 01777, kNobody, 0600, "install directory writable by others"},
        {"root's, in a sticky shared folder", 01777, 0, 0600, "install directory writable by others"},
        {"another user's, in root's folder", 0755, kNobody, 0600, "journal owned by another user"},
        {"root's, writable by others", 0755, 0, 0666, "journal writable by others"},
        {"root's, writable by the group", 0755, 0, 0620, "journal writable by others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(installDir().c_str(), c.folderMode), 0);
        plantJournal(records);
        ASSERT_EQ(::chown(journalPath().c_str(), c.journalOwner, c.journalOwner), 0);
        ASSERT_EQ(::chmod(journalPath().c_str(), c.journalMode), 0);
        const std::string planted = readBytes(journalPath());
        std::vector<std::string> lines;
        EXPECT_TRUE(recover(&lines));
        EXPECT_TRUE(anyLineHas(lines, c.why)) << (lines.empty() ? "no log" : lines.back());
        EXPECT_EQ(readBytes(journalPath()), planted) << "left where it was";
        fs::remove(journalPath());
        EXPECT_EQ(snapshot(installDir()), before);
    }
    ::close(sock);

    // The run that follows makes its own journal only in place of one of
    // its user's: another user's stays, and the run does not start.
    ASSERT_EQ(::chmod(installDir().c_str(), 01777), 0);
    plantJournal(records);
    ASSERT_EQ(::chown(journalPath().c_str(), kNobody, kNobody), 0);
    InstallTransaction run;
    ASSERT_TRUE(run.open(u16(installDir())));
    EXPECT_FALSE(run.begin());
    EXPECT_TRUE(fs::exists(journalPath()));
    EXPECT_TRUE(fs::exists(installDir() / "nobodys"));
}

// A journal of records 1,500 folders deep, the folders there: it
// is refused at once, and nothing it names is touched. One at the deepest
// a path can be goes through its folders once, not once per record.
TEST_F(JournalTrust, DeepJournalsAreRefusedOrRecoveredInBoundedTime)
{
    const auto makeChain = [this](std::size_t depth, std::u16string *path) {
        int fd = ::open(installDir().c_str(), O_RDONLY | O_DIRECTORY);
        for (std::size_t i = 0; i < depth; ++i) {
            EXPECT_EQ(::mkdirat(fd, "d", 0755), 0);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            *path += i == 0 ? u"d" : u"/d";
        }
        return fd;
    };
    ::alarm(120); // a recovery that walks every record's folders would run for many minutes

    std::u16string deep;
    int fd = makeChain(1500, &deep);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    ::close(fd);
    std::string text = formatHeader("0123abcd");
    for (std::uint32_t i = 0; i < 5000; ++i)
        text += "add " + std::to_string(i) + " 1:1 " + std::string(deep.begin(), deep.end()) + "/f\n";
    writeBytes(journalPath(), text);
    std::vector<std::string> lines;
    EXPECT_TRUE(recover(&lines));
    EXPECT_TRUE(anyLineHas(lines, "unusable install journal removed"));
    fs::remove_all(installDir() / "d");

    // At the deepest allowed, 20,000 records in one folder: recovered.
    deep.clear();
    fd = makeChain(kMaxJournalPathNames - 1, &deep);
    ASSERT_GE(fd, 0);
    std::vector<JournalRecord> records;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(::close(::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
        struct stat st;
        ASSERT_EQ(::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        records.push_back(recordOf(JournalRecord::Type::Add, i, deep + u"/" + std::u16string(name.begin(), name.end()),
                                   {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
    }
    ::close(fd);
    plantJournal(records);
    EXPECT_TRUE(recover());
    ::alarm(0);
    std::size_t files = 0;
    for (const auto &item : fs::recursive_directory_iterator(installDir()))
        files += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
    EXPECT_FALSE(fs::exists(journalPath()));
}
#endif

} // namespace
