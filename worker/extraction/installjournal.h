// The install journal: a small file in the install directory that records
// what an installation run changes there, so that a run that died (killed,
// crashed, power gone) can be undone, or finished, by the next one.
//
// One record per line, appended. Its text is hostile input when it is read
// back, so it is parsed strictly, every path in it must be a plain relative
// path, and it is acted on only when it and the install directory are the
// installer's own (readJournal).
//
//   velmor-install-journal 2 <tag>     the run; tag: 8 hex digits
//   folder <id> <path>                 a folder the run makes
//   stage <n> <id> <path>              a new file the run writes beside <path>
//   add <n> <id> <path>                a new file that takes the free name <path>
//   replace <n> <id> <path>            the file <path> about to be kept as a backup and replaced
//   commit                             every file is in: backups may go
//   leftover <id> <path>               a backup still in use, to be removed later
//
// <n> numbers the file within the run (it names its temporary file and its
// backup). <id> is the identity of the file or folder the record is about
// (platform/fileidentity.h), "<volume>:<file>" in decimal, or "-" while it
// is not made yet: a later run removes or puts back only what still has
// the identity the journal gives, never another file that took the name
// since.
//
// Every name is noted twice. First without its identity, before it is
// made: the run's plan names every folder and file of the package, synced
// once before the first is made, so that a power cut never leaves a name
// the journal does not know. Then with its identity, right after it is
// made and before anything is written into it; those records reach the
// disk with the flush before the files are put in place. A name whose
// identity record was lost (a power cut, or a kill between the two) is
// removed by name only where nobody but the installer's user can have put
// anything: when every folder on its way is that user's alone. A replaced
// file is noted with its identity before it is kept as a backup, so that
// undoing puts back only the file that stood there. <path> is UTF-8, names
// joined with "/", with every byte outside "!".."~" and every "%" written
// as %XX.
//
// Bounds, so that any journal is read or refused, and recovered, in a
// bounded time: at most kMaxJournalRecords records, kMaxJournalPathNames
// names in a path, kMaxJournalBytes bytes. The writer refuses to go beyond
// them, so that a run never writes a journal the next one would refuse.
#pragma once

#include "platform/fileidentity.h"
#include "platform/folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace extraction {

inline constexpr char16_t kJournalName[] = u"velmor-install.journal";

// About three records per entry of a package of 300,000.
inline constexpr std::size_t kMaxJournalRecords = 1000000;
// No entry name the zip reader accepts (259 UTF-16 units) has more.
inline constexpr std::size_t kMaxJournalPathNames = 130;
inline constexpr std::uint64_t kMaxJournalBytes = 64u * 1024 * 1024;

struct JournalRecord
{
    enum class Type { Folder, Stage, Add, Replace, Commit, Leftover };
    Type type = Type::Folder;
    std::uint32_t number = 0;
    std::vector<std::u16string> names; // the path below the install directory
    platform::FileIdentity identity;   // of what the record is about
    bool identified = false;           // identity is known ("-" otherwise)
};

struct Journal
{
    std::string tag;
    std::vector<JournalRecord> records;

    bool committed() const;
};

// The line of a record, "\n" included.
std::string formatRecord(const JournalRecord &record);
std::string formatHeader(const std::string &tag);

// Parses a journal's bytes. A last line without its line break (a write cut
// short) is ignored; anything else that is not exactly a record, or a path
// that is not plainly below the install directory, refuses the whole
// journal.
bool parseJournal(const std::string &bytes, Journal *journal);

enum class ReadResult { None, Read, Unusable, Untrusted };

// Reads the journal in root: None when nothing stands under its name;
// Untrusted when root or the journal could have been written by anyone
// but this process's user (why receives the reason), and then it is not
// even read; Unusable when what stands there is not a plain file or not a
// journal.
ReadResult readJournal(const platform::Folder &root, Journal *journal, std::string *why = nullptr);

// The file names of one numbered file of a run, in its target's folder.
std::u16string temporaryName(const std::string &tag, std::uint32_t number);
std::u16string backupName(const std::string &tag, std::uint32_t number);

// Appends records to this run's journal.
class JournalWriter
{
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // Makes a new journal with the header, synced. An earlier journal under
    // its name is replaced only when it is a plain file of this process's
    // user; anything else there (a link, a socket, another user's file)
    // is left alone, and no journal is made.
    bool create(const platform::Folder &root, const std::string &tag);
    // False beyond the bounds above, or when the write fails.
    bool append(const JournalRecord &record);
    bool sync();
    // Closes and removes the journal.
    bool remove(const platform::Folder &root);
    bool isOpen() const { return m_file != platform::kInvalidFile; }

private:
    platform::FileHandle m_file = platform::kInvalidFile;
    std::size_t m_records = 0;
    std::uint64_t m_bytes = 0;
};

} // namespace extraction
} // namespace velmor
