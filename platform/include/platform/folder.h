// Folders opened once and the names inside them, addressed relative to the
// open folder and never through a link: the way to write below a folder
// that others can change (an install directory a user can write to). Only
// the folder opened with openRoot may be reached through a link; below it a
// symbolic link, junction or other reparse point is never followed, and
// nothing found under a name is opened unless it is a plain file or folder.
//
// On POSIX a Folder is a directory descriptor and every call is an *at()
// call relative to it (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW). On Windows it is a
// handle that keeps the folder from being renamed or removed while it is
// open, with the folder's resolved path; names are looked at with
// FILE_FLAG_OPEN_REPARSE_POINT and reparse points are refused.
//
// Names are single components: no separators, not "." or "..". Failures
// are returned as values; lastFileError() (file.h) tells why.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace platform {

struct FolderState;

class Folder
{
public:
    Folder();
    explicit Folder(std::unique_ptr<FolderState> state);
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool isOpen() const;
    void close();

    // The folder's path as resolved when it was opened, ending with a
    // separator; for messages and logs only.
    std::u16string path() const;

    // The system's side of it, for the implementation.
    FolderState *state() const { return m_state.get(); }

private:
    std::unique_ptr<FolderState> m_state;
};

// Opens the folder at path, following links on the way: it is the one the
// caller chose.
Folder openRootFolder(const char16_t *path);

// What stands under a name, looked at without following it.
enum class NameKind {
    Missing,
    File,   // a plain file
    Folder, // a plain folder
    Other,  // a link, junction or other reparse point, FIFO, socket, device
    Unknown // it could not be looked at
};

struct NameInfo
{
    NameKind kind = NameKind::Unknown;
    bool readOnly = false; // a file without write permission for its owner
};

NameInfo inspectName(const Folder &folder, const char16_t *name);

enum class OpenFolderResult {
    Opened,
    Missing,
    NotAFolder, // a file, a link or junction (even one to a folder), anything else
    Failed
};

// How many folders a caller may keep open at once beside the files it
// works on: a share of the process's limit on open files where the system
// has one, else a fixed number.
std::size_t openFolderBudget();

// Opens the folder name inside folder without following a link.
OpenFolderResult openFolderIn(const Folder &folder, const char16_t *name, Folder *opened);

// Makes the folder name inside folder (owner may write, others read and
// enter). Fails when anything stands under the name.
bool createFolderIn(const Folder &folder, const char16_t *name);

// Creates a new file for writing; fails when anything stands under the
// name, a link included. Only the owner may read and write it until
// setFileMode says otherwise.
FileHandle createNewFileIn(const Folder &folder, const char16_t *name);

// Opens a plain file for reading; anything else (a link, a FIFO, a
// device, a folder) is refused without being opened.
FileHandle openFileIn(const Folder &folder, const char16_t *name);

// Opens a plain file for appending (a log), creating it when the name is
// free: everyone may read a new one, its owner write it. Refused without
// writing anything: a link, junction, FIFO, device or anything else that
// is not a plain file, and a file with more than one name (a second link
// planted to some other file). size: its length when opened.
FileHandle openForAppendIn(const Folder &folder, const char16_t *name, std::uint64_t *size);

// Renames within the folder, replacing whatever file or link stands under
// the new name (never a folder). The renamed name itself moves, never what
// a link points at.
bool renameIn(const Folder &folder, const char16_t *from, const char16_t *to);

// Makes backupName hold what stands under name (a file or a link) without
// changing it: a second link to the same file where the system can, else
// the name is moved to backupName and is then free.
bool backUpIn(const Folder &folder, const char16_t *name, const char16_t *backupName);

// Removes a file, or a link or junction itself (never what it points at);
// a plain folder is refused. A read-only file is removed too.
bool removeFileIn(const Folder &folder, const char16_t *name);

// Removes an empty plain folder.
bool removeFolderIn(const Folder &folder, const char16_t *name);

// Permission of a file unpacked for the installer: the kAttribute* bits
// (read-only, hidden, system) and, where the system has them, the
// permission bits of an entry made on a Unix system (0: none given). Never
// setuid, setgid or sticky, never writable by group or others.
bool setFileMode(FileHandle file, std::uint32_t attributes, std::uint32_t unixMode);

// Whether the file is one that setFileMode(attributes, unixMode) would have
// left as it is: a plain file with that permission and no second name (a
// file with another link can be changed through it).
bool fileIsAsUnpacked(FileHandle file, std::uint32_t attributes, std::uint32_t unixMode);

// Forces what was written to the file onto the disk.
bool syncFile(FileHandle file);

// True for a name that is one component: not empty, no separator ("/" or
// "\"), not "." or "..", no NUL.
bool isSingleName(const std::u16string &name);

// Splits a path relative to a folder into its names at "/" and "\";
// empty names and "." are dropped. False when a name is "..".
bool splitRelativePath(const std::u16string &path, std::vector<std::u16string> *names);

// True when a path's last name is empty or "." (as in "a/", "a/." or
// ".", or ""): it names the folder it ends in, never a file.
bool endsInFolder(const std::u16string &path);

// Opens the folder that the first count names lead to below root, one
// name at a time, never through a link. With create, missing folders are
// made; beforeCreate (may be empty) first hears of each by its path below
// root, names joined with "/", and may refuse it by returning false.
// Missing: a folder is missing (create not set); NotAFolder: something
// else stands on the way. At least one name is needed. made (may be empty)
// hears of each folder this call made, once it is made and opened, and
// may stop the walk by returning false.
OpenFolderResult openFolderPath(const Folder &root, const std::vector<std::u16string> &names,
                                std::size_t count, bool create,
                                const std::function<bool(const std::u16string &)> &beforeCreate,
                                Folder *opened,
                                const std::function<bool(const std::u16string &, const Folder &)> &made = {});

} // namespace platform
} // namespace velmor
