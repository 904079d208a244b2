/*
 * Appends time-stamped lines to one size-bounded log file, with the query part of URLs cut off.
 * Both public ways of opening split the target into folder and file name and meet in open(), which
 * works relative to an opened folder, rotates the file when needed and only on success publishes
 * the object through g_current. logLine() goes through that pointer and drops the line when it is
 * null, so callers need not know whether a log exists. The pointer and the size count are plain
 * variables without a lock, so opening, writing and destroying must not overlap between threads.
 */
#include "installlog.h"

#include "platform/folder.h"
#include "platform/setupsession.h"
#include "platform/utf.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>

namespace velmor {
namespace installlog {

namespace {

// Not owned: it points to the log that opened last and is cleared by that object's destructor.
InstallLog *g_current = nullptr;

std::u16string utf16(const std::string &text)
{
    return platform::utf8ToUtf16(text.data(), text.size());
}

} // namespace

InstallLog::~InstallLog()
{
    // An older log that is destroyed later must leave the newer one's registration in place.
    if (g_current == this)
        g_current = nullptr;
    if (m_file != platform::kInvalidFile)
        platform::closeFile(m_file);
}

InstallLog *InstallLog::current()
{
    return g_current;
}

bool InstallLog::openDefault()
{
    const platform::LogPlace place = platform::defaultLogPlace();
    if (place.baseFolder.empty()) {
        m_why = QStringLiteral("no folder for the log");
        return false;
    }
    return open(place.baseFolder, place.ownFolders, place.fileName);
}

bool InstallLog::openFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A path ending in a slash, such as "/var/log/", has an empty file name and is refused here
    // too.
    if (name.isEmpty() || !info.isAbsolute()) {
        m_why = QStringLiteral("not an absolute file path: %1").arg(path);
        return false;
    }
    // The empty folder list makes open() use the given folder itself and create nothing below the
    // base.
    return open(info.absolutePath().toStdString(), {}, name.toStdString());
}

bool InstallLog::open(const std::string &base, const std::vector<std::string> &ownFolders,
                      const std::string &fileName)
{
    platform::Folder root = platform::openRootFolder(utf16(base).c_str());
    if (!root.isOpen()) {
        m_why = QStringLiteral("cannot open the folder %1").arg(QString::fromStdString(base));
        return false;
    }
    platform::Folder folder;
    if (ownFolders.empty()) {
        folder = std::move(root);
    } else {
        std::vector<std::u16string> names;
        for (const std::string &name : ownFolders)
            names.push_back(utf16(name));
        if (platform::openFolderPath(root, names, names.size(), true, {}, &folder)
            != platform::OpenFolderResult::Opened) {
            m_why = QStringLiteral("cannot make or open its folder below %1 (a link stands there?)")
                        .arg(QString::fromStdString(base));
            return false;
        }
    }

    const std::u16string name = utf16(fileName);
    const std::u16string previous = utf16(fileName + ".1");
    m_path = QString::fromStdU16String(folder.path() + name);
    std::uint64_t size = 0;
    platform::FileHandle file = platform::openForAppendIn(folder, name.c_str(), &size);
    // A missing name is left out because there is nothing to move aside; the failure then has
    // another reason, and it is reported below.
    if (file == platform::kInvalidFile && platform::inspectName(folder, name.c_str()).kind
                                              != platform::NameKind::Missing) {
        // Something that is not a log of ours stands there (a link, a
        // second name of another file): it goes aside, never opened.
        platform::renameIn(folder, name.c_str(), previous.c_str());
        file = platform::openForAppendIn(folder, name.c_str(), &size);
    }
    // Half the limit is 240000 bytes: a file of exactly that size is continued, one of 240001 is
    // rotated. The old handle has to be closed first, since file is overwritten by the reopening.
    if (file != platform::kInvalidFile && size > std::uint64_t(kMaxFileBytes / 2)) {
        platform::closeFile(file);
        platform::renameIn(folder, name.c_str(), previous.c_str());
        file = platform::openForAppendIn(folder, name.c_str(), &size);
    }
    if (file == platform::kInvalidFile) {
        m_why = QStringLiteral("cannot open %1 for appending (error %2)")
                    .arg(m_path)
                    .arg(platform::lastFileError());
        return false;
    }
    m_file = file;
    m_size = qint64(size);
    g_current = this;
    return true;
}

void InstallLog::write(const QString &text)
{
    // Once m_full is set it stays set, so the "(log full)" notice is tried only once.
    if (m_file == platform::kInvalidFile || m_full)
        return;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QByteArray line = (stamp + QLatin1Char(' ') + withoutUrlQueries(text)).toUtf8();
    // Keeps one call to one line: "a\r\nb" is written as "a  b", and text from outside cannot
    // start a line of its own.
    line.replace('\r', ' ').replace('\n', ' ');
    line.append('\n');
    // Sizes are UTF-8 bytes, newline included. With 479990 bytes written, a line of 60 would reach
    // 480050, so the notice takes its place.
    if (m_size + line.size() > kMaxFileBytes) {
        // A run that wrote this much is looping: the file stays bounded.
        m_full = true;
        line = QByteArrayLiteral("(log full)\n");
    }
    // Only a successful write counts towards the limit.
    if (platform::writeFile(m_file, line.constData(), std::uint32_t(line.size())))
        m_size += line.size();
}

void logLine(const QString &text)
{
    if (InstallLog *log = InstallLog::current())
        log->write(text);
}

namespace {

bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Digits and signs are allowed inside a scheme but not at its start; withoutUrlQueries() enforces
// that itself.
bool isSchemeChar(QChar c)
{
    return isLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
           || c == QLatin1Char('.') || c == QLatin1Char('-');
}

// With query set, '?' and '#' do not end the part, so "?a=1#b?c" is dropped as a whole.
bool endsUrlPart(QChar c, bool query)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'')
           || (!query && (c == QLatin1Char('?') || c == QLatin1Char('#')));
}

} // namespace

// Every "scheme://path?query" or "scheme://path#fragment" keeps its scheme
// and path, and the rest becomes "?…". A scanner rather than a pattern: the
// Windows toolkit is built without regular expressions.
QString withoutUrlQueries(const QString &text)
{
    QString out;
    int copied = 0; // text before this index is in `out` already
    int from = 0;
    const QString separator = QStringLiteral("://");
    for (int mark; (mark = text.indexOf(separator, from)) >= 0;) {
        // The scheme: the longest run of scheme characters before "://",
        // from its first letter on.
        int start = mark;
        // Stopping at copied keeps the scan from reaching back into text that was already written
        // out or cut.
        while (start > copied && isSchemeChar(text.at(start - 1)))
            --start;
        while (start < mark && !isLetter(text.at(start)))
            ++start;
        int pathEnd = mark + separator.size();
        while (pathEnd < text.size() && !endsUrlPart(text.at(pathEnd), false))
            ++pathEnd;
        if (start == mark || pathEnd == text.size()
            || (text.at(pathEnd) != QLatin1Char('?') && text.at(pathEnd) != QLatin1Char('#'))) {
            // Only from moves on; copied stays, so the skipped text is still output later. Without
            // a scheme the search resumes just past this mark, which also guarantees progress.
            from = start == mark ? mark + 1 : pathEnd;
            continue;
        }
        int end = pathEnd + 1;
        while (end < text.size() && !endsUrlPart(text.at(end), true))
            ++end;
        out += text.midRef(copied, pathEnd - copied);
        out += QStringLiteral("?…");
        copied = from = end;
    }
    // Text in which nothing was cut is returned unchanged through this line alone.
    out += text.midRef(copied);
    return out;
}

} // namespace installlog
} // namespace velmor
