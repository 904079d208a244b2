// An installation as one change to the install directory: all of it, or
// none of it. Entries are first written to new files beside their targets
// (their data checked as it passes; a target that does not exist yet takes
// its new file at once); only when every entry is staged are they put in
// place, each replaced file kept as a backup, until the run commits. A run that fails puts every backup back and removes everything
// it added, leaving the earlier installation as it was; a run that dies is
// undone (or, once committed, finished) by the next one from the journal
// it kept (installjournal.h).
//
// Below the install directory no link is ever followed (platform/folder.h);
// the install directory itself may be one.
#pragma once

#include "installjournal.h"
#include "unzip.h"

#include "platform/folder.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmor {
namespace extraction {

// One item of a diagnostic line: a label written as it is, a text (a
// path, written quoted) or a number.
struct LogItem
{
    enum class Kind { Label, Text, Number };
    Kind kind = Kind::Label;
    std::string label;
    std::u16string text;
    long long number = 0;

    static LogItem Label(std::string value);
    static LogItem Text(std::u16string value);
    static LogItem Number(long long value);
};
using LogSink = std::function<void(const std::vector<LogItem> &)>;

struct EntryFailure
{
    std::int32_t index = 0;
    std::u16string path; // as the entry names it
    UnzipResult code = UZR_OK;
};

class InstallTransaction
{
public:
    explicit InstallTransaction(LogSink log = nullptr);
    // Leaves everything as it stands: an unfinished run is for the journal
    // and the next run to deal with, as if this one had been killed.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction &) = delete;
    InstallTransaction &operator=(const InstallTransaction &) = delete;

    // Opens the install directory, which must exist.
    bool open(const std::u16string &installDirectory);

    // Deals with the journal of an earlier run: undoes a run that died
    // before it committed, finishes one that committed, removes backups
    // left in use. False when something could not be put back; the journal
    // then stays for the next attempt.
    bool recover();

    // Starts this run's journal (recovering an earlier one first).
    bool begin();

    // Notes in the journal every folder and file the package's entries will
    // make, as things stand, and syncs it once: a power cut then never
    // leaves a name the journal does not know. Optional, before the first
    // stage; without it each name is noted as it is made, which only a
    // killed process survives.
    bool plan(UnzipHandle zip);

    // Writes a file entry to a new file beside its target, or makes the
    // folders of a folder entry. entry is the record UnzipGetItem gave.
    // Several threads may stage at once, each through a handle of its own
    // (entrypool.h); every other call waits until no stage runs.
    UnzipResult stage(UnzipHandle zip, std::int32_t index, const UnzipEntry &entry);

    // Puts every staged file in its place, in entry order, keeping what it
    // replaces. The entries that could not be put in place; nothing is
    // undone here.
    std::vector<EntryFailure> place();

    // Stages and places one more file of the given bytes (the installation
    // id); its folder must exist.
    bool installFile(const std::u16string &path, const std::string &bytes);

    // The run succeeded: backups are removed (one still in use becomes
    // "<name>_old", removed by a later run) and the journal with them.
    bool commit();

    // Puts everything back as it was before the run.
    bool rollback();

private:
    // The folders of the latest staged or placed files, kept open, the
    // latest used first: the entries of a package come from many folders
    // in turn, the more so on several threads. Shared, so that a stage can
    // go on using one that is dropped meanwhile.
    using FolderRef = std::shared_ptr<const platform::Folder>;
    struct OpenFolder
    {
        std::u16string key; // the names below the install directory, joined with "/"
        FolderRef folder;
    };

    struct Staged
    {
        std::uint32_t number = 0;
        std::vector<std::u16string> names;
        std::u16string path;
        bool placed = false;   // written under its own name, which was free
        bool replaces = false; // its target stands and is kept as a backup
        platform::FileIdentity identity; // the new file
        platform::FileIdentity replaced; // the target it replaces
    };

    // A backup still in use, left for a later run.
    struct Leftover
    {
        std::vector<std::u16string> names;
        platform::FileIdentity identity;
    };

    // Appends a record; an identity of null means "not made yet".
    bool record(JournalRecord::Type type, std::uint32_t number, const std::vector<std::u16string> &names,
                const platform::FileIdentity *identity = nullptr);
    // The folder that the first count names lead to, opened (or made, with
    // create) without links, and kept open; null when that fails. With
    // m_staging held, or while no stage runs.
    FolderRef folderOf(const std::vector<std::u16string> &names, std::size_t count, bool create);
    // The same for a stage, which holds no lock: a folder that stands is
    // opened without it.
    FolderRef stagingFolderOf(const std::vector<std::u16string> &names, std::size_t count, bool create);
    FolderRef openFolder(const std::u16string &key);
    FolderRef deepestOpenFolder(const std::vector<std::u16string> &names, std::size_t count, std::size_t *depth);
    FolderRef keepFolder(const std::u16string &key, platform::Folder opened, FolderRef *evicted);
    void closeFolders();
    // Closes the open folder of key (names joined with "/") and those below.
    void closeFoldersBelow(const std::u16string &key);
    // Whether the folder that the first count names lead to, and every
    // folder above it, belong to the installer's user alone: nobody else
    // can have put a name there. Remembered per folder for one recovery.
    bool folderTrusted(const std::vector<std::u16string> &names, std::size_t count);
    // Whether the file entry's file already stands under its name as the
    // entry would write it (unchangedfile.h): an update leaves it alone.
    bool holdsAlready(UnzipHandle zip, std::int32_t index, const std::vector<std::u16string> &names);
    UnzipResult stageBytes(Staged &staged, UnzipHandle zip, std::int32_t index, const std::string *bytes);
    UnzipResult claimTarget(Staged &staged, bool makeFolders, FolderRef *folder, std::u16string *name,
                            platform::FileHandle *file);
    bool placeOne(Staged &staged);
    bool undo(const Journal &journal);
    // Whether name in folder (reached by names but their last) is what the
    // journal's run made: the file or folder of the recorded identity, or,
    // with none recorded, anything of that kind in a trusted folder.
    bool isOurs(const platform::Folder &folder, const std::vector<std::u16string> &names,
                const std::u16string &name, const platform::FileIdentity *recorded, bool isFolder);
    void keep(const platform::Folder &folder, const std::u16string &name) const;
    std::vector<Leftover> finish(const Journal &journal);
    bool removeBackup(const platform::Folder &folder, const std::vector<std::u16string> &names, const std::u16string &backup,
                      std::u16string *leftover);
    void log(std::vector<LogItem> items) const;
    bool unplannedSynced();

    LogSink m_log;
    // Held by a stage while it looks at names, makes folders and files and
    // writes the journal: every record still comes before what it names.
    // The entry's data is written without it.
    std::mutex m_staging;
    platform::Folder m_root;
    FolderRef m_rootRef;
    std::string m_tag;
    JournalWriter m_journal;
    Journal m_written; // this run's records, as in its journal
    std::vector<Staged> m_staged;
    bool m_planned = false;
    std::unordered_set<std::u16string> m_plannedFolders;
    std::unordered_map<std::uint32_t, JournalRecord::Type> m_plannedFiles;
    std::vector<Leftover> m_leftovers;
    std::unordered_map<std::u16string, bool> m_trustedFolders;
    std::uint32_t m_nextNumber = 0x10000; // files beyond the package's entries
    std::list<OpenFolder> m_openFolders;
    std::unordered_map<std::u16string, std::list<OpenFolder>::iterator> m_openFolderIndex;
    std::size_t m_openFolderBudget = 0;
};

// Writes a file below the install directory the same careful way (new
// file, renamed over the name, no link followed), for a write that needs no
// undoing. The folder must exist.
bool writeFileBelow(const std::u16string &installDirectory, const std::u16string &path,
                    const std::string &bytes);

} // namespace extraction
} // namespace velmor
