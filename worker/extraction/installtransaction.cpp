#include "installtransaction.h"

#include "unzipwrite.h"
#include "writeorder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_set>

namespace velmor {
namespace extraction {

namespace {

namespace platform = velmor::platform;
using Type = JournalRecord::Type;

constexpr int kBackupDeleteAttempts = 10;

std::string randomTag()
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(std::random_device()()));
    return tag;
}

std::u16string joined(const std::vector<std::u16string> &names, std::size_t count)
{
    std::u16string path;
    for (std::size_t i = 0; i < count && i < names.size(); ++i)
        path += (i == 0 ? u"" : u"/") + names[i];
    return path;
}

bool isPresent(platform::NameKind kind)
{
    return kind == platform::NameKind::File || kind == platform::NameKind::Other;
}

// The folder holding the last of the names, reached without links and
// never made; none when the way is missing or blocked.
class ParentFolder
{
public:
    ParentFolder(const platform::Folder &root, const std::vector<std::u16string> &names)
    {
        if (names.size() <= 1) {
            m_folder = names.empty() ? nullptr : &root;
            return;
        }
        if (platform::openFolderPath(root, names, names.size() - 1, false, nullptr, &m_opened)
            == platform::OpenFolderResult::Opened)
            m_folder = &m_opened;
    }
    const platform::Folder *get() const { return m_folder; }

private:
    platform::Folder m_opened;
    const platform::Folder *m_folder = nullptr;
};

// For each numbered file, the last record that says how it was put in
// place: a plan that changed on the way appends a second one.
std::map<std::uint32_t, std::size_t> lastPlacements(const Journal &journal)
{
    std::map<std::uint32_t, std::size_t> last;
    for (std::size_t i = 0; i < journal.records.size(); ++i) {
        const JournalRecord &record = journal.records[i];
        if (record.type == Type::Add || record.type == Type::Replace)
            last[record.number] = i;
    }
    return last;
}

} // namespace

LogItem LogItem::Label(std::string value)
{
    LogItem item;
    item.kind = Kind::Label;
    item.label = std::move(value);
    return item;
}

LogItem LogItem::Text(std::u16string value)
{
    LogItem item;
    item.kind = Kind::Text;
    item.text = std::move(value);
    return item;
}

LogItem LogItem::Number(long long value)
{
    LogItem item;
    item.kind = Kind::Number;
    item.number = value;
    return item;
}

InstallTransaction::InstallTransaction(LogSink log) : m_log(std::move(log)) {}

InstallTransaction::~InstallTransaction() = default;

void InstallTransaction::log(std::vector<LogItem> items) const
{
    if (m_log)
        m_log(items);
}

bool InstallTransaction::open(const std::u16string &installDirectory)
{
    closeFolders();
    m_root = platform::openRootFolder(installDirectory.c_str());
    // The root lives as long as the transaction: shared without an owner.
    m_rootRef = FolderRef(FolderRef(), &m_root);
    m_openFolderBudget = platform::openFolderBudget();
    return m_root.isOpen();
}

bool InstallTransaction::record(Type type, std::uint32_t number, const std::vector<std::u16string> &names)
{
    JournalRecord record;
    record.type = type;
    record.number = number;
    record.names = names;
    if (!m_journal.append(record))
        return false;
    m_written.records.push_back(std::move(record));
    return true;
}

InstallTransaction::FolderRef InstallTransaction::openFolder(const std::u16string &key)
{
    const auto found = m_openFolderIndex.find(key);
    if (found == m_openFolderIndex.end())
        return nullptr;
    m_openFolders.splice(m_openFolders.begin(), m_openFolders, found->second);
    return found->second->folder;
}

InstallTransaction::FolderRef InstallTransaction::deepestOpenFolder(const std::vector<std::u16string> &names,
                                                                     std::size_t count, std::size_t *depth)
{
    for (std::size_t d = count; d-- > 1;) {
        if (FolderRef open = openFolder(joined(names, d))) {
            *depth = d;
            return open;
        }
    }
    *depth = 0;
    return m_rootRef;
}

InstallTransaction::FolderRef InstallTransaction::keepFolder(const std::u16string &key, platform::Folder opened,
                                                              FolderRef *evicted)
{
    if (FolderRef open = openFolder(key))
        return open; // another stage opened it meanwhile
    // The one unused the longest makes room.
    if (m_openFolders.size() >= m_openFolderBudget && !m_openFolders.empty()) {
        m_openFolderIndex.erase(m_openFolders.back().key);
        *evicted = std::move(m_openFolders.back().folder);
        m_openFolders.pop_back();
    }
    m_openFolders.push_front({key, std::make_shared<const platform::Folder>(std::move(opened))});
    m_openFolderIndex[key] = m_openFolders.begin();
    return m_openFolders.front().folder;
}

InstallTransaction::FolderRef InstallTransaction::folderOf(const std::vector<std::u16string> &names,
                                                            std::size_t count, bool create)
{
    if (!m_root.isOpen())
        return nullptr;
    if (count == 0)
        return m_rootRef;
    const std::u16string key = joined(names, count);
    if (FolderRef open = openFolder(key))
        return open;
    std::size_t depth = 0;
    const FolderRef base = deepestOpenFolder(names, count, &depth);
    const std::u16string baseKey = joined(names, depth);
    // Each folder goes into the journal before it is made, so that a run
    // that dies right after still has it removed.
    const auto note = [this, &baseKey](const std::u16string &below) {
        const std::u16string key = baseKey.empty() ? below : baseKey + u"/" + below;
        if (m_plannedFolders.count(key) != 0)
            return true;
        std::vector<std::u16string> made;
        return platform::splitRelativePath(key, &made) && record(Type::Folder, 0, made) && unplannedSynced();
    };
    std::function<bool(const std::u16string &)> beforeCreate;
    if (create)
        beforeCreate = note;
    const std::vector<std::u16string> rest(names.begin() + static_cast<std::ptrdiff_t>(depth),
                                           names.begin() + static_cast<std::ptrdiff_t>(count));
    platform::Folder opened;
    if (platform::openFolderPath(*base, rest, rest.size(), create, beforeCreate, &opened)
        != platform::OpenFolderResult::Opened)
        return nullptr;
    FolderRef evicted;
    return keepFolder(key, std::move(opened), &evicted);
}

InstallTransaction::FolderRef InstallTransaction::stagingFolderOf(const std::vector<std::u16string> &names,
                                                                   std::size_t count, bool create)
{
    std::u16string key;
    FolderRef base;
    std::size_t depth = 0;
    {
        const std::lock_guard<std::mutex> hold(m_staging);
        if (!m_root.isOpen())
            return nullptr;
        if (count == 0)
            return m_rootRef;
        key = joined(names, count);
        if (FolderRef open = openFolder(key))
            return open;
        base = deepestOpenFolder(names, count, &depth);
    }
    // Folders that stand are opened while other stages go on: nothing is
    // made, so the journal need not hear of it.
    const std::vector<std::u16string> rest(names.begin() + static_cast<std::ptrdiff_t>(depth),
                                           names.begin() + static_cast<std::ptrdiff_t>(count));
    platform::Folder opened;
    const platform::OpenFolderResult result = platform::openFolderPath(*base, rest, rest.size(), false, nullptr, &opened);
    FolderRef evicted; // closed once the lock is released
    const std::lock_guard<std::mutex> hold(m_staging);
    if (result == platform::OpenFolderResult::Opened)
        return keepFolder(key, std::move(opened), &evicted);
    return result == platform::OpenFolderResult::Missing && create ? folderOf(names, count, true) : nullptr;
}

void InstallTransaction::closeFolders()
{
    m_openFolderIndex.clear();
    m_openFolders.clear();
}

bool InstallTransaction::recover()
{
    Journal journal;
    switch (readJournal(m_root, &journal)) {
    case ReadResult::None:
        return true;
    case ReadResult::Unusable:
        // Not a journal this installer wrote: nothing in it can be trusted
        // to say what to undo, so nothing is touched for it.
        log({LogItem::Label("unusable install journal removed"), LogItem::Text(m_root.path() + kJournalName)});
        if (isPresent(platform::inspectName(m_root, kJournalName).kind))
            platform::removeFileIn(m_root, kJournalName);
        return true;
    case ReadResult::Read:
        break;
    }
    closeFolders();
    if (!journal.committed()) {
        log({LogItem::Label("undoing the unfinished installation"), LogItem::Text(m_root.path())});
        if (!undo(journal))
            return false;
        // The files it replaced are back; only what it left in use is left
        // to remove.
        journal.records.erase(std::remove_if(journal.records.begin(), journal.records.end(),
                                             [](const JournalRecord &r) { return r.type != Type::Leftover; }),
                              journal.records.end());
    }
    m_leftovers = finish(journal);
    // What was undone or finished reaches the disk before the journal goes.
    if (!settle(m_root))
        return false;
    if (m_leftovers.empty())
        return platform::removeFileIn(m_root, kJournalName);
    // A finished journal that only names what is still in use.
    JournalWriter writer;
    if (!writer.create(m_root, randomTag()))
        return false;
    JournalRecord commit;
    commit.type = Type::Commit;
    bool written = writer.append(commit);
    for (const std::vector<std::u16string> &names : m_leftovers) {
        JournalRecord leftover;
        leftover.type = Type::Leftover;
        leftover.names = names;
        written = written && writer.append(leftover);
    }
    return written && writer.sync();
}

bool InstallTransaction::begin()
{
    if (!m_root.isOpen() || !recover())
        return false;
    m_tag = randomTag();
    m_written = Journal();
    m_written.tag = m_tag;
    m_staged.clear();
    m_planned = false;
    m_plannedFolders.clear();
    m_plannedFiles.clear();
    // The journal's name, too, must outlast a power cut.
    if (!m_journal.create(m_root, m_tag) || !namesChanged(m_root))
        return false;
    for (const std::vector<std::u16string> &names : m_leftovers) {
        if (!record(Type::Leftover, 0, names))
            return false;
    }
    return m_leftovers.empty() || m_journal.sync();
}

bool InstallTransaction::plan(UnzipHandle zip)
{
    if (!m_journal.isOpen())
        return false;
    UnzipEntry entry;
    if (UnzipGetItem(zip, -1, &entry) != UZR_OK)
        return false;
    const std::int32_t count = entry.number;
    std::unordered_set<std::u16string> seen;
    for (std::int32_t index = 0; index < count; ++index) {
        if (UnzipGetItem(zip, index, &entry) != UZR_OK)
            continue; // staging reports it
        const std::u16string path(entry.path);
        std::vector<std::u16string> names;
        if (!platform::splitRelativePath(path, &names) || names.empty() || names[0] == kJournalName)
            continue;
        const bool isFolder = (entry.attributes & kUnzipAttributeDirectory) != 0 || platform::endsInFolder(path);
        const std::size_t folders = isFolder ? names.size() : names.size() - 1;
        bool missing = false;
        for (std::size_t depth = 1; depth <= folders; ++depth) {
            const std::u16string key = joined(names, depth);
            if (!seen.insert(key).second) {
                missing = m_plannedFolders.count(key) != 0;
                continue;
            }
            missing = missing || folderOf(names, depth, false) == nullptr;
            if (missing) {
                if (!record(Type::Folder, 0, std::vector<std::u16string>(names.begin(), names.begin() + depth)))
                    return false;
                m_plannedFolders.insert(key);
            }
        }
        if (isFolder)
            continue;
        bool free = missing;
        if (!free) {
            const FolderRef folder = folderOf(names, names.size() - 1, false);
            free = folder != nullptr
                   && platform::inspectName(*folder, names.back().c_str()).kind == platform::NameKind::Missing;
        }
        const Type type = free ? Type::Add : Type::Stage;
        if (!record(type, static_cast<std::uint32_t>(index), names))
            return false;
        m_plannedFiles[static_cast<std::uint32_t>(index)] = type;
    }
    m_planned = true;
    return m_journal.sync();
}

bool InstallTransaction::unplannedSynced()
{
    // Unplanned, it must be on the disk before the name is made; planned,
    // the plan was synced once.
    return !m_planned || m_journal.sync();
}

UnzipResult InstallTransaction::stage(UnzipHandle zip, std::int32_t index, const UnzipEntry &entry)
{
    const std::u16string path(entry.path);
    std::vector<std::u16string> names;
    // Never the journal, whatever the package holds.
    if (!platform::splitRelativePath(path, &names) || (!names.empty() && names[0] == kJournalName))
        return UZR_OPEN_FAILED;
    // A name ending in a separator (or in ".") is a folder's, whatever its
    // attributes say: the folders are made, and no file can take that name.
    const bool namesAFolder = platform::endsInFolder(path);
    const bool isFolder = (entry.attributes & kUnzipAttributeDirectory) != 0;
    if (isFolder || namesAFolder) {
        const bool made = names.empty() || stagingFolderOf(names, names.size(), true) != nullptr;
        return made && isFolder ? UZR_OK : UZR_OPEN_FAILED;
    }
    Staged staged;
    staged.number = static_cast<std::uint32_t>(index);
    staged.names = std::move(names);
    staged.path = path;
    const UnzipResult result = stageBytes(staged, zip, index, nullptr);
    if (result == UZR_OK && !staged.placed) {
        const std::lock_guard<std::mutex> hold(m_staging);
        m_staged.push_back(std::move(staged));
    }
    return result;
}

UnzipResult InstallTransaction::claimTarget(Staged &staged, bool makeFolders, FolderRef *folder,
                                            std::u16string *name, platform::FileHandle *file)
{
    // Entries make their folders; one more file goes only where a folder is.
    *folder = stagingFolderOf(staged.names, staged.names.size() - 1, makeFolders);
    if (*folder == nullptr)
        return UZR_OPEN_FAILED;
    const platform::Folder &in = **folder;
    const std::lock_guard<std::mutex> hold(m_staging);
    const std::u16string &leaf = staged.names.back();
    const platform::NameKind kind = platform::inspectName(in, leaf.c_str()).kind;
    if (kind == platform::NameKind::Folder || kind == platform::NameKind::Unknown)
        return UZR_OPEN_FAILED;
    // A free name takes the new file at once: nothing is replaced, and
    // undoing removes it. Anything else waits beside its target.
    staged.placed = kind == platform::NameKind::Missing;
    const Type type = staged.placed ? Type::Add : Type::Stage;
    const auto planned = m_plannedFiles.find(staged.number);
    if ((planned == m_plannedFiles.end() || planned->second != type)
        && (!record(type, staged.number, staged.names) || !unplannedSynced()))
        return UZR_WRITE_FAILED;
    *name = staged.placed ? leaf : temporaryName(m_tag, staged.number);
    *file = platform::createNewFileIn(in, name->c_str());
    if (*file == platform::kInvalidFile && !staged.placed && isPresent(platform::inspectName(in, name->c_str()).kind)
        && platform::removeFileIn(in, name->c_str()))
        *file = platform::createNewFileIn(in, name->c_str());
    return *file == platform::kInvalidFile ? UZR_OPEN_FAILED : UZR_OK;
}

UnzipResult InstallTransaction::stageBytes(Staged &staged, UnzipHandle zip, std::int32_t index,
                                           const std::string *bytes)
{
    FolderRef folder;
    std::u16string name;
    platform::FileHandle file = platform::kInvalidFile;
    UnzipResult result = claimTarget(staged, bytes == nullptr, &folder, &name, &file);
    if (result != UZR_OK)
        return result;
    // The data, the bulk of the work, goes in while other stages go on.
    if (bytes == nullptr)
        result = UnzipWriteItem(zip, index, file);
    else if (!platform::writeFile(file, bytes->data(), static_cast<std::uint32_t>(bytes->size()))
             || !platform::setFileMode(file, 0, 0))
        result = UZR_WRITE_FAILED;
    if (result == UZR_OK && !fileWritten(file))
        result = UZR_WRITE_FAILED;
    platform::closeFile(file);
    if (result != UZR_OK)
        platform::removeFileIn(*folder, name.c_str());
    return result;
}

std::vector<EntryFailure> InstallTransaction::place()
{
    std::vector<EntryFailure> failures;
    const auto fail = [&](const Staged &staged, UnzipResult code) {
        failures.push_back({static_cast<std::int32_t>(staged.number), staged.path, code});
    };
    // Staged on several threads, they go in as one thread would have put
    // them: in entry order.
    std::sort(m_staged.begin(), m_staged.end(),
              [](const Staged &a, const Staged &b) { return a.number < b.number; });
    // First the plan, every file's record; then, once that is on disk, the
    // changes. Nothing is replaced that the journal does not name.
    for (Staged &staged : m_staged) {
        const FolderRef folder = folderOf(staged.names, staged.names.size() - 1, false);
        const platform::NameKind kind = folder != nullptr
                                            ? platform::inspectName(*folder, staged.names.back().c_str()).kind
                                            : platform::NameKind::Unknown;
        if (kind == platform::NameKind::Folder || kind == platform::NameKind::Unknown) {
            fail(staged, UZR_OPEN_FAILED);
            continue;
        }
        staged.replaces = kind != platform::NameKind::Missing;
        if (!record(staged.replaces ? Type::Replace : Type::Add, staged.number, staged.names))
            fail(staged, UZR_WRITE_FAILED);
    }
    // Their data reaches the disk before the plan does.
    if (failures.empty() && !m_staged.empty() && (!settle(m_root) || !m_journal.sync()))
        fail(m_staged.front(), UZR_WRITE_FAILED);
    if (failures.empty()) {
        for (Staged &staged : m_staged) {
            if (!placeOne(staged))
                fail(staged, UZR_OPEN_FAILED);
        }
    }
    m_staged.clear();
    return failures;
}

bool InstallTransaction::placeOne(Staged &staged)
{
    const FolderRef folder = folderOf(staged.names, staged.names.size() - 1, false);
    if (folder == nullptr)
        return false;
    const std::u16string &leaf = staged.names.back();
    const platform::NameKind kind = platform::inspectName(*folder, leaf.c_str()).kind;
    if (kind == platform::NameKind::Folder || kind == platform::NameKind::Unknown)
        return false;
    // Something came or went since the plan (two entries of one name):
    // the journal hears of it before it happens.
    const bool present = kind != platform::NameKind::Missing;
    if (present != staged.replaces) {
        staged.replaces = present;
        if (!record(present ? Type::Replace : Type::Add, staged.number, staged.names) || !m_journal.sync())
            return false;
    }
    if (staged.replaces
        && !platform::backUpIn(*folder, leaf.c_str(), backupName(m_tag, staged.number).c_str()))
        return false;
    return platform::renameIn(*folder, temporaryName(m_tag, staged.number).c_str(), leaf.c_str());
}

bool InstallTransaction::installFile(const std::u16string &path, const std::string &bytes)
{
    Staged staged;
    if (!m_journal.isOpen() || !platform::splitRelativePath(path, &staged.names) || staged.names.empty())
        return false;
    staged.number = m_nextNumber++;
    staged.path = path;
    if (stageBytes(staged, nullptr, 0, &bytes) != UZR_OK)
        return false;
    if (staged.placed)
        return true;
    m_staged.push_back(std::move(staged));
    return place().empty();
}

bool InstallTransaction::commit()
{
    // Every file in its place, on the disk, before the record that says so.
    if (!settle(m_root) || !record(Type::Commit, 0, {}) || !m_journal.sync())
        return false;
    closeFolders();
    m_leftovers = finish(m_written);
    for (const std::vector<std::u16string> &names : m_leftovers)
        record(Type::Leftover, 0, names);
    // The backups' removal reaches the disk before the journal goes.
    if (m_leftovers.empty() && settle(m_root))
        m_journal.remove(m_root);
    else
        m_journal.sync();
    return true;
}

bool InstallTransaction::rollback()
{
    closeFolders();
    m_staged.clear();
    if (!m_journal.isOpen())
        return true; // nothing of this run was written
    const bool undone = undo(m_written) && settle(m_root);
    if (undone && m_leftovers.empty())
        return m_journal.remove(m_root);
    // What an earlier run left in use stays named in a finished journal,
    // and an undo that fell short is tried again by the next run.
    if (undone)
        record(Type::Commit, 0, {});
    m_journal.sync();
    return undone;
}

bool InstallTransaction::undo(const Journal &journal)
{
    bool undone = true;
    const std::map<std::uint32_t, std::size_t> last = lastPlacements(journal);
    for (std::size_t i = journal.records.size(); i-- > 0;) {
        const JournalRecord &record = journal.records[i];
        const bool placement = record.type == Type::Add || record.type == Type::Replace;
        if (record.type == Type::Commit || record.type == Type::Leftover
            || (placement && last.at(record.number) != i))
            continue;
        const ParentFolder parent(m_root, record.names);
        if (parent.get() == nullptr)
            continue; // never made, or no longer reachable without a link
        const platform::Folder &folder = *parent.get();
        const std::u16string &leaf = record.names.back();
        const std::u16string temporary = temporaryName(journal.tag, record.number);
        const std::u16string backup = backupName(journal.tag, record.number);
        bool done = true;
        switch (record.type) {
        case Type::Folder:
            // A folder that something else has filled meanwhile stays.
            if (platform::inspectName(folder, leaf.c_str()).kind == platform::NameKind::Folder
                && !platform::removeFolderIn(folder, leaf.c_str()))
                log({LogItem::Label("folder kept"), LogItem::Text(folder.path() + leaf),
                     LogItem::Number(platform::lastFileError())});
            break;
        case Type::Stage:
            if (isPresent(platform::inspectName(folder, temporary.c_str()).kind))
                done = platform::removeFileIn(folder, temporary.c_str());
            break;
        case Type::Add:
            if (isPresent(platform::inspectName(folder, leaf.c_str()).kind))
                done = platform::removeFileIn(folder, leaf.c_str());
            break;
        case Type::Replace:
            if (isPresent(platform::inspectName(folder, backup.c_str()).kind)) {
                done = platform::renameIn(folder, backup.c_str(), leaf.c_str());
                // Two links to one file: the rename left both names.
                if (done && isPresent(platform::inspectName(folder, backup.c_str()).kind))
                    done = platform::removeFileIn(folder, backup.c_str());
            }
            break;
        case Type::Commit:
        case Type::Leftover:
            break;
        }
        if (!done) {
            log({LogItem::Label("cannot undo"), LogItem::Text(folder.path() + leaf),
                 LogItem::Number(platform::lastFileError())});
            undone = false;
        }
    }
    return undone;
}

std::vector<std::vector<std::u16string>> InstallTransaction::finish(const Journal &journal)
{
    std::vector<std::vector<std::u16string>> leftovers;
    const std::map<std::uint32_t, std::size_t> last = lastPlacements(journal);
    for (std::size_t i = 0; i < journal.records.size(); ++i) {
        const JournalRecord &record = journal.records[i];
        if (record.type != Type::Stage && record.type != Type::Replace && record.type != Type::Leftover)
            continue;
        if (record.type == Type::Replace && last.at(record.number) != i)
            continue;
        const ParentFolder parent(m_root, record.names);
        if (parent.get() == nullptr)
            continue;
        const platform::Folder &folder = *parent.get();
        const std::u16string name = record.type == Type::Stage     ? temporaryName(journal.tag, record.number)
                                    : record.type == Type::Replace ? backupName(journal.tag, record.number)
                                                                   : record.names.back();
        if (!isPresent(platform::inspectName(folder, name.c_str()).kind))
            continue;
        std::u16string leftover;
        if (record.type == Type::Replace) {
            if (removeBackup(folder, record.names.back(), name, &leftover))
                continue;
        } else if (platform::removeFileIn(folder, name.c_str())) {
            continue;
        } else {
            leftover = name;
        }
        std::vector<std::u16string> names(record.names.begin(), record.names.end() - 1);
        names.push_back(leftover);
        leftovers.push_back(std::move(names));
    }
    return leftovers;
}

bool InstallTransaction::removeBackup(const platform::Folder &folder, const std::u16string &leaf,
                                      const std::u16string &backup, std::u16string *leftover)
{
    if (platform::removeFileIn(folder, backup.c_str()))
        return true;
    // Still in use (a running program on Windows): it takes the name files
    // in use have always had, "<name>_old", after an older one is cleared
    // out of the way; a later run removes it.
    const std::u16string old = leaf + u"_old";
    const std::u16string oldPath = folder.path() + old;
    for (int attempt = 0; attempt < kBackupDeleteAttempts; ++attempt) {
        if (platform::inspectName(folder, old.c_str()).kind == platform::NameKind::Missing) {
            log({LogItem::Label("old file Name"), LogItem::Text(oldPath)});
            break;
        }
        if (platform::removeFileIn(folder, old.c_str())) {
            log({LogItem::Text(u"DeleteFileW old file suc(" + oldPath + u")")});
            break;
        }
        log({LogItem::Text(oldPath), LogItem::Number(platform::lastFileError())});
    }
    if (platform::renameIn(folder, backup.c_str(), old.c_str())) {
        *leftover = old;
        return false;
    }
    log({LogItem::Label("MoveFileExW"), LogItem::Text(folder.path() + backup), LogItem::Text(oldPath),
         LogItem::Number(platform::lastFileError())});
    *leftover = backup;
    return false;
}

bool writeFileBelow(const std::u16string &installDirectory, const std::u16string &path,
                    const std::string &bytes)
{
    std::vector<std::u16string> names;
    const platform::Folder root = platform::openRootFolder(installDirectory.c_str());
    if (!root.isOpen() || !platform::splitRelativePath(path, &names) || names.empty())
        return false;
    const ParentFolder parent(root, names);
    if (parent.get() == nullptr)
        return false;
    const platform::Folder &folder = *parent.get();
    const platform::NameKind kind = platform::inspectName(folder, names.back().c_str()).kind;
    if (kind == platform::NameKind::Folder || kind == platform::NameKind::Unknown)
        return false;
    const std::u16string temporary = temporaryName(randomTag(), 0);
    const platform::FileHandle file = platform::createNewFileIn(folder, temporary.c_str());
    if (file == platform::kInvalidFile)
        return false;
    bool written = platform::writeFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()))
                   && platform::setFileMode(file, 0, 0) && fileComplete(file);
    platform::closeFile(file);
    written = written && platform::renameIn(folder, temporary.c_str(), names.back().c_str());
    if (!written)
        platform::removeFileIn(folder, temporary.c_str());
    return written && namesChanged(folder);
}

} // namespace extraction
} // namespace velmor
