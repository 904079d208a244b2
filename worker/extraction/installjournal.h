// The install journal: a small file in the install directory that records,
// before each change, what an installation run is about to change there,
// so that a run that died (killed, crashed, power gone) can be undone, or
// finished, by the next one.
//
// One record per line, appended; the file is synced before anything it
// describes could cost a file. Its text is hostile input when it is read
// back (anyone who can write the install directory can write it), so it is
// parsed strictly, and every path in it must be a plain relative path.
//
//   velmor-install-journal 1 <tag>     the run; tag: 8 hex digits
//   folder <path>                      a folder about to be made
//   stage <n> <path>                   a new file about to be written beside <path>
//   add <n> <path>                     a new file about to take the free name <path>
//   replace <n> <path>                 <path> about to be kept as a backup and replaced
//   commit                             every file is in: backups may go
//   leftover <path>                    a backup still in use, to be removed later
//
// <n> numbers the file within the run (it names its temporary file and its
// backup). <path> is UTF-8, names joined with "/", with every byte outside
// "!".."~" and every "%" written as %XX.
#pragma once

#include "platform/folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace extraction {

inline constexpr char16_t kJournalName[] = u"velmor-install.journal";

struct JournalRecord
{
    enum class Type { Folder, Stage, Add, Replace, Commit, Leftover };
    Type type = Type::Folder;
    std::uint32_t number = 0;
    std::vector<std::u16string> names; // the path below the install directory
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

enum class ReadResult { None, Read, Unusable };

// Reads the journal in root: None when nothing stands under its name,
// Unusable when what stands there is not a plain file or not a journal.
ReadResult readJournal(const platform::Folder &root, Journal *journal);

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

    // Replaces whatever stands under the journal's name (a file or a link,
    // never followed) by a new journal with the header, synced.
    bool create(const platform::Folder &root, const std::string &tag);
    bool append(const JournalRecord &record);
    bool sync();
    // Closes and removes the journal.
    bool remove(const platform::Folder &root);
    bool isOpen() const { return m_file != platform::kInvalidFile; }

private:
    platform::FileHandle m_file = platform::kInvalidFile;
};

} // namespace extraction
} // namespace velmor
