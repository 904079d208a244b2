/*
 * Turns install journal records into text lines and back, and keeps the journal file itself. On
 * the way out, JournalWriter::create puts down a header line, then append formats one record at a
 * time and sync pushes them to disk. On the way in, readJournal checks who controls the folder and
 * the file, loads the bytes under a size limit and hands them to parseJournal, which refuses the
 * whole text at the first complete line that does not fit. The formatting and parsing halves share
 * the same word table and layout predicates, so a change to one side has to be matched in the
 * other.
 */
#include "installjournal.h"

#include "platform/utf.h"
#include "platform/windowsnames.h"

#include <cstdio>
#include <limits>

namespace velmor {
namespace extraction {

namespace {

// Both are compared exactly in parseJournal. A journal with another version number comes back as
// Unusable, and recover() then removes it without undoing anything.
constexpr char kHeaderWord[] = "velmor-install-journal";
constexpr char kVersion[] = "2";
// Counted on the decoded UTF-8 bytes, not on the escaped text, which can be three times as long.
constexpr std::size_t kMaxPathBytes = 32767;
// 2147483647, the largest signed 32-bit value; files from a package are numbered by their int32
// index.
constexpr std::uint32_t kMaxNumber = 0x7FFFFFFF;

// These words are the file format: formatRecord writes them and parseRecord compares against them,
// so renaming one makes journals already on disk unreadable.
const char *typeWord(JournalRecord::Type type)
{
    switch (type) {
    case JournalRecord::Type::Folder: return "folder";
    case JournalRecord::Type::Stage: return "stage";
    case JournalRecord::Type::Add: return "add";
    case JournalRecord::Type::Replace: return "replace";
    case JournalRecord::Type::Commit: return "commit";
    case JournalRecord::Type::Leftover: return "leftover";
    }
    return "";
}

// Together with hasPath this fixes the layout of a line for both formatRecord and parseRecord.
bool hasNumber(JournalRecord::Type type)
{
    return type == JournalRecord::Type::Stage || type == JournalRecord::Type::Add
           || type == JournalRecord::Type::Replace;
}

bool hasPath(JournalRecord::Type type)
{
    return type != JournalRecord::Type::Commit;
}

// Replaced and leftover files were standing when they were noted: their
// identity is always known.
bool needsIdentity(JournalRecord::Type type)
{
    return type == JournalRecord::Type::Replace || type == JournalRecord::Type::Leftover;
}

// Volume 5 and file 42 give "5:42".
std::string formatIdentity(const JournalRecord &record)
{
    if (!record.identified)
        return "-";
    return std::to_string(record.identity.volume) + ':' + std::to_string(record.identity.file);
}

// Space and line break fall outside the range, so an escaped path can neither split into extra
// words nor end its line early. "%" is left out because it starts an escape.
bool isPlainByte(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != '%';
}

// Windows takes no ":" (a data stream) or device name (CON, NUL, ...) as a
// file's name; elsewhere they are names like any other.
bool isFileName(const std::u16string &name)
{
#ifdef _WIN32
    return name.find(u':') == std::u16string::npos && !platform::isDeviceOrStreamPath(name.c_str());
#else
    (void)name;
    return true;
#endif
}

// The names are joined first and escaped afterwards, so the separators stay readable: "my dir" and
// "é" become "my%20dir/%C3%A9".
std::string escapePath(const std::vector<std::u16string> &names)
{
    std::string utf8;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            utf8 += '/';
        utf8 += platform::utf16ToUtf8(names[i]);
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: 0xC3 has to give the indexes 12 and 3, where a negative char
    // would index outside the digits.
    for (const unsigned char c : utf8) {
        if (isPlainByte(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not how paths are written
}

// Undoes escapePath; only the exact form it writes is taken.
bool unescapePath(const std::string &text, std::vector<std::u16string> *names)
{
    // An escaped byte takes three characters, so longer text cannot decode to an allowed path and
    // is refused before any work.
    if (text.empty() || text.size() > 3 * kMaxPathBytes)
        return false;
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!isPlainByte(c) && c != '/')
                return false;
            utf8 += static_cast<char>(c);
            continue;
        }
        // Both digits must be there: "a%4" stops here, before anything past the end is read.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // A byte that needs no escape must not come escaped, so each path has one spelling: "%41"
        // is refused because "A" is written plainly, while "%25" is the only way to write "%". An
        // escaped "/" or a zero byte would change where a name ends.
        if (isPlainByte(byte) || byte == '/' || byte == 0)
            return false;
        utf8 += static_cast<char>(byte);
        i += 2;
    }
    if (utf8.size() > kMaxPathBytes)
        return false;
    const std::u16string path = platform::utf8ToUtf16(utf8.data(), utf8.size());
    // Bytes that are not UTF-8 would come back as something else.
    if (platform::utf16ToUtf8(path) != utf8)
        return false;
    names->clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(u'/', start);
        const std::u16string name = path.substr(start, end == std::u16string::npos ? end : end - start);
        // The count is tested before the name is added, so 130 names pass and the 131st is
        // refused. A refusal here leaves the earlier names in the output; parseJournal drops that
        // record.
        if (!platform::isSingleName(name) || !isFileName(name) || names->size() == kMaxJournalPathNames)
            return false;
        names->push_back(name);
        if (end == std::u16string::npos)
            return true;
        start = end + 1;
    }
}

// A decimal number as written: no sign, no leading zero.
bool parseDecimal(const std::string &text, std::uint64_t most, std::uint64_t *number)
{
    // 20 digits is the length of the largest 64-bit number, 18446744073709551615.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value never wraps. With most at 2147483647 and value
        // at 214748364, a 7 still fits, but an 8 gives (2147483647 - 8) / 10 = 214748363 and is
        // refused. The limit must be at least 9, or the subtraction itself would wrap.
        if (value > (most - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

bool parseNumber(const std::string &text, std::uint32_t *number)
{
    std::uint64_t value = 0;
    if (!parseDecimal(text, kMaxNumber, &value))
        return false;
    *number = static_cast<std::uint32_t>(value);
    return true;
}

// Splits at the first colon; a second one lands in the file part and fails there as a non-digit.
// The volume may already be set when the file part fails, so the result counts only on true.
bool parseIdentity(const std::string &text, platform::FileIdentity *identity)
{
    const std::size_t colon = text.find(':');
    return colon != std::string::npos
           && parseDecimal(text.substr(0, colon), std::numeric_limits<std::uint64_t>::max(), &identity->volume)
           && parseDecimal(text.substr(colon + 1), std::numeric_limits<std::uint64_t>::max(), &identity->file);
}

// Matches what randomTag prints with "%08x". The tag becomes part of file names, so nothing but
// these sixteen characters may get through.
bool isTag(const std::string &text)
{
    if (text.size() != 8)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Returns at least one word, even for an empty line, so callers may read words[0]. Two spaces in a
// row yield an empty word, which then fails the strict checks.
std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return words;
        start = end + 1;
    }
}

bool parseRecord(const std::string &line, JournalRecord *record)
{
    const std::vector<std::string> words = splitWords(line);
    static const JournalRecord::Type types[] = {
        JournalRecord::Type::Folder, JournalRecord::Type::Stage,  JournalRecord::Type::Add,
        JournalRecord::Type::Replace, JournalRecord::Type::Commit, JournalRecord::Type::Leftover,
    };
    for (const JournalRecord::Type type : types) {
        if (words[0] != typeWord(type))
            continue;
        // A path comes with the identity of what it names.
        const std::size_t expected = 1 + (hasNumber(type) ? 1 : 0) + (hasPath(type) ? 2 : 0);
        // A commit has 1 word, a folder or leftover 3, the numbered types 4. "add 7 - bin/app" is
        // 4 words: number 7, no identity yet, names "bin" and "app".
        if (words.size() != expected)
            return false;
        record->type = type;
        record->number = 0;
        record->names.clear();
        record->identity = platform::FileIdentity();
        record->identified = false;
        if (hasNumber(type) && !parseNumber(words[1], &record->number))
            return false;
        if (!hasPath(type))
            return true;
        // Counted from the end, since the number before it is there for some types only.
        const std::string &identity = words[words.size() - 2];
        if (identity != "-") {
            if (!parseIdentity(identity, &record->identity))
                return false;
            // Set only after both halves have parsed, so a half-read identity is never marked as
            // known.
            record->identified = true;
        } else if (needsIdentity(type)) {
            return false;
        }
        return unescapePath(words.back(), &record->names);
    }
    return false;
}

} // namespace

// Looks through the whole list, because leftover records may follow the commit. recover() undoes
// the run when this is false and only finishes it when true.
bool Journal::committed() const
{
    for (const JournalRecord &record : records) {
        if (record.type == JournalRecord::Type::Commit)
            return true;
    }
    return false;
}

std::string formatHeader(const std::string &tag)
{
    return std::string(kHeaderWord) + ' ' + kVersion + ' ' + tag + '\n';
}

// A replace numbered 7 with identity 5:42 and names "my dir", "a.txt" gives "replace 7 5:42
// my%20dir/a.txt". The closing line break is what makes the record count: parseJournal skips a
// last line without it.
std::string formatRecord(const JournalRecord &record)
{
    std::string line = typeWord(record.type);
    if (hasNumber(record.type))
        line += ' ' + std::to_string(record.number);
    if (hasPath(record.type))
        line += ' ' + formatIdentity(record) + ' ' + escapePath(record.names);
    return line + '\n';
}

// On false the journal may hold the records read before the bad line, so callers must not use it
// then.
bool parseJournal(const std::string &bytes, Journal *journal)
{
    journal->tag.clear();
    journal->records.clear();
    std::size_t start = 0;
    bool header = true;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            break; // a line cut short was never acted on
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (header) {
            const std::vector<std::string> words = splitWords(line);
            if (words.size() != 3 || words[0] != kHeaderWord || words[1] != kVersion || !isTag(words[2]))
                return false;
            journal->tag = words[2];
            header = false;
            continue;
        }
        JournalRecord record;
        if (journal->records.size() == kMaxJournalRecords || !parseRecord(line, &record))
            return false;
        journal->records.push_back(std::move(record));
    }
    // Still true when the bytes are empty or end inside the first line: without a tag there is no
    // journal.
    return !header;
}

ReadResult readJournal(const platform::Folder &root, Journal *journal, std::string *why)
{
    const auto untrusted = [why](const std::string &reason) {
        if (why != nullptr)
            *why = reason;
        return ReadResult::Untrusted;
    };
    // The order of the checks decides what recover() does. A missing name is None whoever can
    // write the folder, and the folder's ownership comes before the kind of the entry, so an odd
    // entry in a shared folder is Untrusted and left alone, not Unusable and removed.
    const platform::NameInfo info = platform::inspectName(root, kJournalName);
    if (info.kind == platform::NameKind::Missing)
        return ReadResult::None;
    // Whoever else can write the install directory could have put the
    // journal there, or the files it names: nothing in it is acted on.
    const platform::Ownership folder = platform::ownershipOfFolder(root);
    if (folder != platform::Ownership::Private)
        return untrusted(std::string("install directory ") + platform::describeOwnership(folder));
    if (info.kind != platform::NameKind::File)
        return ReadResult::Unusable;
    const platform::FileHandle file = platform::openFileIn(root, kJournalName);
    if (file == platform::kInvalidFile)
        return ReadResult::Unusable;
    // Checked through the handle it is read with.
    const platform::Ownership owner = platform::ownershipOfFile(file);
    if (owner != platform::Ownership::Private) {
        platform::closeFile(file);
        return untrusted(std::string("journal ") + platform::describeOwnership(owner));
    }
    std::string bytes;
    char block[65536];
    bool ok = true;
    for (;;) {
        std::uint32_t got = 0;
        if (!platform::readFileAt(file, bytes.size(), block, sizeof block, &got)) {
            ok = false;
            break;
        }
        bytes.append(block, got);
        // One more read after the last data returns 0 and ends the loop, so a journal of exactly
        // the limit is accepted. A longer one stops at most one block beyond it, which bounds the
        // memory used.
        if (got == 0 || bytes.size() > kMaxJournalBytes)
            break;
    }
    platform::closeFile(file);
    if (!ok || bytes.size() > kMaxJournalBytes || !parseJournal(bytes, journal))
        return ReadResult::Unusable;
    return ReadResult::Read;
}

// Tag "0a1b2c3d" and number 7 give ".velmor-0a1b2c3d-7.new". Recovery rebuilds this name from the
// journal, so changing the pattern would strand files of a run that died. Copying char by char is
// right only because the text is ASCII.
std::u16string temporaryName(const std::string &tag, std::uint32_t number)
{
    const std::string name = ".velmor-" + tag + "-" + std::to_string(number) + ".new";
    return std::u16string(name.begin(), name.end());
}

// Differs from the temporary name in its ending alone, so both can stand in one folder while a
// file is being replaced.
std::u16string backupName(const std::string &tag, std::uint32_t number)
{
    const std::string name = ".velmor-" + tag + "-" + std::to_string(number) + ".old";
    return std::u16string(name.begin(), name.end());
}

// Closes the file but leaves it on disk, where the next run's recover() finds it.
JournalWriter::~JournalWriter()
{
    platform::closeFile(m_file);
}

bool JournalWriter::create(const platform::Folder &root, const std::string &tag)
{
    platform::closeFile(m_file);
    m_file = platform::kInvalidFile;
    m_records = 0;
    m_bytes = 0;
    const platform::NameInfo info = platform::inspectName(root, kJournalName);
    if (info.kind != platform::NameKind::Missing) {
        // Only an earlier journal of this user makes way.
        if (info.kind != platform::NameKind::File)
            return false;
        const platform::FileHandle earlier = platform::openFileIn(root, kJournalName);
        if (earlier == platform::kInvalidFile)
            return false;
        const platform::Ownership owner = platform::ownershipOfFile(earlier);
        platform::closeFile(earlier);
        // readJournal accepts Private alone; here WritableByOthers will do as well, since the file
        // is only removed and nothing in it is read.
        if ((owner != platform::Ownership::Private && owner != platform::Ownership::WritableByOthers)
            || !platform::removeFileIn(root, kJournalName))
            return false;
    }
    m_file = platform::createNewFileIn(root, kJournalName);
    if (m_file == platform::kInvalidFile)
        return false;
    const std::string header = formatHeader(tag);
    // The header counts towards the limit, as readJournal measures the whole file. If the write or
    // sync fails, the file stays open until remove, another create or the destructor.
    m_bytes = header.size();
    return platform::writeFile(m_file, header.data(), static_cast<std::uint32_t>(header.size()))
           && sync();
}

// Does not sync: callers do so where a record must be on disk before the change it announces.
bool JournalWriter::append(const JournalRecord &record)
{
    if (m_file == platform::kInvalidFile || m_records == kMaxJournalRecords
        || record.names.size() > kMaxJournalPathNames)
        return false;
    const std::string line = formatRecord(record);
    // Checked before writing, so a refused record leaves no partial line; 67108864 bytes in all
    // still fit.
    if (m_bytes + line.size() > kMaxJournalBytes)
        return false;
    if (!platform::writeFile(m_file, line.data(), static_cast<std::uint32_t>(line.size())))
        return false;
    ++m_records;
    m_bytes += line.size();
    return true;
}

bool JournalWriter::sync()
{
    return m_file != platform::kInvalidFile && platform::syncFile(m_file);
}

// Closed first, as Windows can refuse to delete an open file. Afterwards append and sync return
// false until create is called again.
bool JournalWriter::remove(const platform::Folder &root)
{
    platform::closeFile(m_file);
    m_file = platform::kInvalidFile;
    return platform::removeFileIn(root, kJournalName);
}

} // namespace extraction
} // namespace velmor
