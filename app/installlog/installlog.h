// The installation log: every run, with or without a window, appends its
// lines to a file that a user can read and send to support (where:
// platform/setupsession.h, or the file the command line names). The file
// is opened once, never through a link, and kept small by rotation: when
// it has grown past half the limit it becomes "<name>.1" (replacing the one
// before) and a new file starts, so the two stay under 1 MB together.
// Lines carry the time (UTC) and never a URL's query string or fragment.
#pragma once

#include "platform/file.h"

#include <QString>

#include <string>
#include <vector>

namespace velmor {
namespace installlog {

// Each of the two files (the log and "<name>.1") stays under this.
inline constexpr qint64 kMaxFileBytes = 480 * 1000;

class InstallLog
{
public:
    InstallLog() = default;
    ~InstallLog();
    InstallLog(const InstallLog &) = delete;
    InstallLog &operator=(const InstallLog &) = delete;

    // The default place; false when it cannot be opened (the run goes on
    // without a log; why() tells).
    bool openDefault();
    // The file at path (its folder is the caller's choice and may be
    // reached through links; the file itself never is).
    bool openFile(const QString &path);

    bool isOpen() const { return m_file != platform::kInvalidFile; }
    QString path() const { return m_path; }
    QString why() const { return m_why; }

    // One line: the time, then the text with URL queries removed.
    void write(const QString &text);

    // The log of this process (the last one opened), or null.
    static InstallLog *current();

private:
    bool open(const std::string &base, const std::vector<std::string> &ownFolders,
              const std::string &fileName);

    platform::FileHandle m_file = platform::kInvalidFile;
    qint64 m_size = 0;
    QString m_path;
    QString m_why;
    bool m_full = false;
};

// Writes a line to the process's log when there is one.
void logLine(const QString &text);

// The text with every URL's query string and fragment cut off
// ("https://h/p?token=x" reads "https://h/p?…").
QString withoutUrlQueries(const QString &text);

} // namespace installlog
} // namespace velmor
