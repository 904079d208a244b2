#include "installtransaction.h"

#include "parallelremoval.h"
#include "unchangedfile.h"
#include "unzipwrite.h"
#include "writeorder.h"

#include "platform/fileidentity.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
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

// What a record is about, whichever of its records names it: a folder by
// its path, a file by its number (its temporary and backup names come
// from it), the placement of a file (add or replace) apart from its
// temporary file (stage).
std::u16string subjectOf(const JournalRecord &record)
{
    const std::string number = std::to_string(record.number);
    switch (record.type) {
    case Type::Folder: return u"f" + joined(record.names, record.names.size());
    case Type::Stage: return u"s" + std::u16string(number.begin(), number.end());
    case Type::Add: return u"a" + std::u16string(number.begin(), number.end());
    default: return std::u16string();
    }
}

// The identities the journal gives for what its run made: a name is noted
// before it is made, without one, and again with it right after.
std::unordered_map<std::u16string, platform::FileIdentity> madeIdentities(const Journal &journal)
{
    std::unordered_map<std::u16string, platform::FileIdentity> made;
    for (const JournalRecord &record : journal.records) {
        if (record.identified
            && (record.type == Type::Folder || record.type == Type::Stage || record.type == Type::Add))
            made[subjectOf(record)] = record.identity;
    }
    return made;
}

// For each numbered file, the last record that says how it was put in
// place: a plan that changed on the way appends a second one. A stage
// after an add means the name was taken after all: the add never
// happened.
std::map<std::uint32_t, std::size_t> lastPlacements(const Journal &journal)
{
    std::map<std::uint32_t, std::size_t> last;
    for (std::size_t i = 0; i < journal.records.size(); ++i) {
        const JournalRecord &record = journal.records[i];
        if (record.type == Type::Add || record.type == Type::Replace || record.type == Type::Stage)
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

bool InstallTransaction::record(Type type, std::uint32_t number, const std::vector<std::u16string> &names,
                                const platform::FileIdentity *identity)
{
    JournalRecord record;
    record.type = type;
    record.number = number;
    record.names = names;
    if (identity != nullptr) {
        record.identity = *identity;
        record.identified = true;
    }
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
    // And again with its identity once it is made, before anything is put
    // into it.
    const auto made = [this, &baseKey](const std::u16string &below, const platform::Folder &folder) {
        std::vector<std::u16string> madeNames;
        platform::FileIdentity identity;
        return platform::splitRelativePath(baseKey.empty() ? below : baseKey + u"/" + below, &madeNames)
               && platform::identityOfFolder(folder, &identity) && record(Type::Folder, 0, madeNames, &identity);
    };
    std::function<bool(const std::u16string &)> beforeCreate;
    std::function<bool(const std::u16string &, const platform::Folder &)> afterCreate;
    if (create) {
        beforeCreate = note;
        afterCreate = made;
    }
    const std::vector<std::u16string> rest(names.begin() + static_cast<std::ptrdiff_t>(depth),
                                           names.begin() + static_cast<std::ptrdiff_t>(count));
    platform::Folder opened;
    if (platform::openFolderPath(*base, rest, rest.size(), create, beforeCreate, &opened, afterCreate)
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

void InstallTransaction::closeFoldersBelow(const std::u16string &key)
{
    for (auto it = m_openFolders.begin(); it != m_openFolders.end();) {
        const bool below = it->key.size() >= key.size() && it->key.compare(0, key.size(), key) == 0
                           && (it->key.size() == key.size() || it->key[key.size()] == u'/');
        if (below) {
            m_openFolderIndex.erase(it->key);
            it = m_openFolders.erase(it);
        } else {
            ++it;
        }
    }
}

bool InstallTransaction::folderTrusted(const std::vector<std::u16string> &names, std::size_t count)
{
    for (std::size_t depth = 0; depth <= count && depth <= names.size(); ++depth) {
        const std::u16string key = joined(names, depth);
        auto known = m_trustedFolders.find(key);
        if (known == m_trustedFolders.end()) {
            const FolderRef folder = folderOf(names, depth, false);
            const bool trusted = folder != nullptr
                                 && platform::ownershipOfFolder(*folder) == platform::Ownership::Private;
            known = m_trustedFolders.emplace(key, trusted).first;
        }
        if (!known->second)
            return false;
    }
    return true;
}

bool InstallTransaction::recover()
{
    Journal journal;
    std::string why;
    switch (readJournal(m_root, &journal, &why)) {
    case ReadResult::None:
        return true;
    case ReadResult::Untrusted:
        // Anyone else could have written it: it is neither acted on nor
        // removed, and this run's journal only replaces one of our own.
        log({LogItem::Label("install journal not trusted, left alone:"), LogItem::Label(why),
             LogItem::Text(m_root.path() + kJournalName)});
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
    m_trustedFolders.clear();
    if (!journal.committed()) {
        log({LogItem::Label("undoing the unfinished installation"), LogItem::Text(m_root.path())});
        const bool undone = undo(journal);
        closeFolders();
        if (!undone)
            return false;
        // The files it replaced are back; only what it left in use is left
        // to remove.
        journal.records.erase(std::remove_if(journal.records.begin(), journal.records.end(),
                                             [](const JournalRecord &r) { return r.type != Type::Leftover; }),
                              journal.records.end());
    }
    m_leftovers = finish(journal);
    closeFolders();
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
    for (const Leftover &left : m_leftovers) {
        JournalRecord leftover;
        leftover.type = Type::Leftover;
        leftover.names = left.names;
        leftover.identity = left.identity;
        leftover.identified = true;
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
    for (const Leftover &left : m_leftovers) {
        if (!record(Type::Leftover, 0, left.names, &left.identity))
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
    if (holdsAlready(zip, index, names))
        return UZR_OK;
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

bool InstallTransaction::holdsAlready(UnzipHandle zip, std::int32_t index, const std::vector<std::u16string> &names)
{
    // Only a name the plan found taken: the journal then names no file of
    // this run there, and undoing leaves it as it is.
    if (m_planned) {
        const std::lock_guard<std::mutex> hold(m_staging);
        const auto planned = m_plannedFiles.find(static_cast<std::uint32_t>(index));
        if (planned == m_plannedFiles.end() || planned->second != Type::Stage)
            return false;
    }
    const FolderRef folder = stagingFolderOf(names, names.size() - 1, false);
    return folder != nullptr && fileHoldsEntry(*folder, names.back(), zip, index);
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
    if (*file == platform::kInvalidFile)
        return UZR_OPEN_FAILED;
    // Noted again with its identity before any data goes in: undoing
    // removes it only while it is still this file.
    if (!platform::identityOfFile(*file, &staged.identity)
        || !record(type, staged.number, staged.names, &staged.identity)) {
        platform::closeFile(*file);
        *file = platform::kInvalidFile;
        platform::removeFileIn(in, name->c_str());
        return UZR_WRITE_FAILED;
    }
    return UZR_OK;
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
        // A replaced file is noted with its identity: undoing puts back
        // only that file.
        if (staged.replaces && !platform::identityOfName(*folder, staged.names.back().c_str(), &staged.replaced)) {
            fail(staged, UZR_OPEN_FAILED);
            continue;
        }
        if (!record(staged.replaces ? Type::Replace : Type::Add, staged.number, staged.names,
                    staged.replaces ? &staged.replaced : &staged.identity))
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
    // Something came, went or changed since the plan (two entries of one
    // name): the journal hears of it before it happens.
    const bool present = kind != platform::NameKind::Missing;
    platform::FileIdentity standing;
    if (present && !platform::identityOfName(*folder, leaf.c_str(), &standing))
        return false;
    if (present != staged.replaces || (present && standing != staged.replaced)) {
        staged.replaces = present;
        staged.replaced = standing;
        if (!record(present ? Type::Replace : Type::Add, staged.number, staged.names,
                    present ? &staged.replaced : &staged.identity)
            || !m_journal.sync())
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
    m_trustedFolders.clear();
    m_leftovers = finish(m_written);
    closeFolders();
    for (const Leftover &left : m_leftovers)
        record(Type::Leftover, 0, left.names, &left.identity);
    // The backups' removal reaches the disk before the journal goes.
    if (m_leftovers.empty() && settle(m_root))
        m_journal.remove(m_root);
    else
        m_journal.sync();
    return true;
}

bool InstallTransaction::rollback()
{
    m_staged.clear();
    if (!m_journal.isOpen())
        return true; // nothing of this run was written
    m_trustedFolders.clear();
    bool undone = undo(m_written);
    closeFolders();
    undone = undone && settle(m_root);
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
    const std::unordered_map<std::u16string, platform::FileIdentity> made = madeIdentities(journal);
    // The files the run made: a backup goes back over any of them, never
    // over a file that took the name since.
    std::set<std::pair<std::uint64_t, std::uint64_t>> madeFiles;
    for (const JournalRecord &record : journal.records) {
        if (record.identified && (record.type == Type::Stage || record.type == Type::Add))
            madeFiles.insert({record.identity.volume, record.identity.file});
    }
    std::unordered_set<std::u16string> seen;
    // The folders go last, the deepest first, once the files in them are
    // gone.
    std::vector<const JournalRecord *> folders;
    for (std::size_t i = journal.records.size(); i-- > 0;) {
        const JournalRecord &record = journal.records[i];
        const bool placement = record.type == Type::Add || record.type == Type::Replace;
        if (record.type == Type::Commit || record.type == Type::Leftover
            || (placement && last.at(record.number) != i))
            continue;
        // Each name once, whichever of its records (before it was made,
        // after) comes first from the end.
        const std::u16string subject = subjectOf(record);
        if (!subject.empty() && !seen.insert(subject).second)
            continue;
        if (record.type == Type::Folder) {
            folders.push_back(&record);
            continue;
        }
        // Folders stay open from one record to the next.
        const FolderRef parent = folderOf(record.names, record.names.size() - 1, false);
        if (parent == nullptr)
            continue; // never made, or no longer reachable without a link
        const platform::Folder &folder = *parent;
        const std::u16string &leaf = record.names.back();
        const std::u16string name = record.type == Type::Stage     ? temporaryName(journal.tag, record.number)
                                    : record.type == Type::Replace ? backupName(journal.tag, record.number)
                                                                   : leaf;
        const auto identity = made.find(subject);
        const platform::FileIdentity *recorded =
            record.type == Type::Replace ? &record.identity : identity != made.end() ? &identity->second : nullptr;
        bool done = true;
        if (!isOurs(folder, record.names, name, recorded, false)) {
            keep(folder, name);
        } else if (record.type != Type::Replace) {
            done = platform::removeFileIn(folder, name.c_str());
        } else {
            // The backup goes back over a free name or a file of the run,
            // never over one that took the name since.
            platform::FileIdentity standing;
            const bool free = platform::inspectName(folder, leaf.c_str()).kind == platform::NameKind::Missing;
            if (!free
                && !(platform::identityOfName(folder, leaf.c_str(), &standing)
                     && (standing == record.identity || madeFiles.count({standing.volume, standing.file}) != 0))) {
                keep(folder, leaf);
            } else {
                done = platform::renameIn(folder, name.c_str(), leaf.c_str());
                // Two links to one file: the rename left both names.
                if (done && isOurs(folder, record.names, name, recorded, false))
                    done = platform::removeFileIn(folder, name.c_str());
            }
        }
        if (!done) {
            log({LogItem::Label("cannot undo"), LogItem::Text(folder.path() + leaf),
                 LogItem::Number(platform::lastFileError())});
            undone = false;
        }
    }
    std::stable_sort(folders.begin(), folders.end(), [](const JournalRecord *a, const JournalRecord *b) {
        return a->names.size() > b->names.size();
    });
    for (const JournalRecord *record : folders) {
        // Not kept open by this run (Windows removes no open folder).
        closeFoldersBelow(joined(record->names, record->names.size()));
        const FolderRef parent = folderOf(record->names, record->names.size() - 1, false);
        if (parent == nullptr)
            continue;
        const platform::Folder &folder = *parent;
        const std::u16string &leaf = record->names.back();
        const auto identity = made.find(subjectOf(*record));
        // A folder that something else has filled meanwhile stays.
        if (!isOurs(folder, record->names, leaf, identity != made.end() ? &identity->second : nullptr, true))
            keep(folder, leaf);
        else if (!platform::removeFolderIn(folder, leaf.c_str()))
            log({LogItem::Label("folder kept"), LogItem::Text(folder.path() + leaf),
                 LogItem::Number(platform::lastFileError())});
    }
    return undone;
}

bool InstallTransaction::isOurs(const platform::Folder &folder, const std::vector<std::u16string> &names,
                                const std::u16string &name, const platform::FileIdentity *recorded, bool isFolder)
{
    const platform::NameKind kind = platform::inspectName(folder, name.c_str()).kind;
    if (isFolder ? kind != platform::NameKind::Folder : !isPresent(kind))
        return false;
    if (recorded != nullptr) {
        platform::FileIdentity standing;
        return platform::identityOfName(folder, name.c_str(), &standing) && standing == *recorded;
    }
    // Its identity never reached the journal (a power cut, or a kill right
    // after it was made): by name only where nobody else can have put it.
    return folderTrusted(names, names.size() - 1);
}

void InstallTransaction::keep(const platform::Folder &folder, const std::u16string &name) const
{
    if (platform::inspectName(folder, name.c_str()).kind != platform::NameKind::Missing)
        log({LogItem::Label("not the file the journal names, kept"), LogItem::Text(folder.path() + name)});
}

std::vector<InstallTransaction::Leftover> InstallTransaction::finish(const Journal &journal)
{
    std::vector<Leftover> leftovers;
    const std::map<std::uint32_t, std::size_t> last = lastPlacements(journal);
    const std::unordered_map<std::u16string, platform::FileIdentity> made = madeIdentities(journal);
    // The files go side by side (parallelremoval.h), in batches that keep
    // no more folders open than the budget allows; what cannot go (in use)
    // is dealt with one by one after each batch.
    std::vector<Removal> batch;
    std::vector<const JournalRecord *> sources;
    std::set<const platform::Folder *> held;
    const auto flush = [&] {
        removeFiles(batch);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            if (batch[k].removed)
                continue;
            const JournalRecord &record = *sources[k];
            std::u16string leftover = batch[k].name;
            if (record.type == Type::Replace
                && removeBackup(*batch[k].folder, record.names, batch[k].name, &leftover))
                continue;
            Leftover left;
            left.names.assign(record.names.begin(), record.names.end() - 1);
            left.names.push_back(leftover);
            left.identity = batch[k].identity;
            leftovers.push_back(std::move(left));
        }
        batch.clear();
        sources.clear();
        held.clear();
    };
    std::unordered_set<std::u16string> seen;
    for (std::size_t i = 0; i < journal.records.size(); ++i) {
        const JournalRecord &record = journal.records[i];
        if (record.type != Type::Stage && record.type != Type::Replace && record.type != Type::Leftover)
            continue;
        if (record.type == Type::Replace && last.at(record.number) != i)
            continue;
        // A file left staged is known by the identity noted once it was
        // made; a committed run noted them all before its commit.
        const platform::FileIdentity *identity = &record.identity;
        if (record.type == Type::Stage) {
            const std::u16string subject = subjectOf(record);
            const auto found = made.find(subject);
            if (found == made.end() || !seen.insert(subject).second)
                continue;
            identity = &found->second;
        }
        const FolderRef parent = folderOf(record.names, record.names.size() - 1, false);
        if (parent == nullptr)
            continue;
        const std::u16string name = record.type == Type::Stage     ? temporaryName(journal.tag, record.number)
                                    : record.type == Type::Replace ? backupName(journal.tag, record.number)
                                                                   : record.names.back();
        // Gone already, or no longer the file the record names: not ours to
        // remove.
        platform::FileIdentity standing;
        if (!platform::identityOfName(*parent, name.c_str(), &standing) || standing != *identity)
            continue;
        held.insert(parent.get());
        batch.push_back({parent, name, *identity});
        sources.push_back(&record);
        if (held.size() >= m_openFolderBudget / 2 + 1)
            flush();
    }
    flush();
    return leftovers;
}

bool InstallTransaction::removeBackup(const platform::Folder &folder, const std::vector<std::u16string> &names,
                                      const std::u16string &backup, std::u16string *leftover)
{
    if (platform::removeFileIn(folder, backup.c_str()))
        return true;
    // Still in use (a running program on Windows): it takes the name files
    // in use have always had, "<name>_old", after an older one is cleared
    // out of the way; a later run removes it. An older one that the
    // journal knew is gone by now (removed with the backups, or still in
    // use); one it never knew is cleared by name only where nobody but the
    // installer's user could have put it, and otherwise stays, the backup
    // then staying under its own name.
    const std::u16string old = names.back() + u"_old";
    const std::u16string oldPath = folder.path() + old;
    bool free = false;
    for (int attempt = 0; attempt < kBackupDeleteAttempts; ++attempt) {
        if (platform::inspectName(folder, old.c_str()).kind == platform::NameKind::Missing) {
            log({LogItem::Label("old file Name"), LogItem::Text(oldPath)});
            free = true;
            break;
        }
        if (!folderTrusted(names, names.size() - 1)) {
            log({LogItem::Label("not removed, others can write its folder:"), LogItem::Text(oldPath)});
            break;
        }
        if (platform::removeFileIn(folder, old.c_str())) {
            log({LogItem::Text(u"DeleteFileW old file suc(" + oldPath + u")")});
            free = true;
            break;
        }
        log({LogItem::Text(oldPath), LogItem::Number(platform::lastFileError())});
    }
    if (free && platform::renameIn(folder, backup.c_str(), old.c_str())) {
        *leftover = old;
        return false;
    }
    if (free)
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
