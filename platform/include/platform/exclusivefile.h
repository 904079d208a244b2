// A file that this process creates new and keeps to itself while it uses
// it: the downloaded package, written, checked and read back through one
// handle, so that nothing done to its name in between changes what is read.
// Paths are NUL-terminated UTF-16 as in file.h.
#pragma once

#include "platform/file.h"

namespace velmor {
namespace platform {

// Creates the file new, open for reading and writing. Whatever stands
// under the name (a file, a symbolic link, a junction) is removed first,
// never followed, and the file is then created exclusively: if anything
// is put back under the name meanwhile, or the name is a directory, it
// fails. Only this handle can write the file: POSIX creates it with mode
// 0600 (O_CREAT | O_EXCL | O_NOFOLLOW); Windows with CREATE_NEW, shared
// for reading only, so that nobody can open it for writing, rename or
// delete it while the handle is open.
FileHandle createExclusive(const char16_t *path);

// Empties the file through its handle and moves the file position back to
// its start, so that the next write starts the file over: a download that
// must begin again keeps the one handle it was created with.
bool truncateExclusive(FileHandle file);

// Removes the file that the handle (from createExclusive) refers to.
// POSIX: the name is removed only while it still names that file; a file
// that has been renamed is left alone and false returned. Windows: the
// file is deleted through the handle when it is closed. The caller closes
// the handle afterwards either way.
bool deleteExclusive(FileHandle file, const char16_t *path);

} // namespace platform
} // namespace velmor
