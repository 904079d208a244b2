// Getting what was written onto the disk, so that a power cut or a system
// crash cannot keep a later change and lose an earlier one: a file's data
// before the name that installs it, names before the record that says they
// are in. Closing a file flushes nothing.
//
// POSIX: data goes out with fdatasync, a folder's names with an fsync of the
// folder, and on Linux one syncfs flushes the whole volume (every file's
// data and every name), far cheaper than a flush per file. Windows (NTFS):
// each file is flushed with FlushFileBuffers; names are changes to the
// volume's own log, which any flush writes out in order, so there is
// neither a folder flush nor a volume flush to make.
#pragma once

#include "platform/file.h"
#include "platform/folder.h"

namespace velmor {
namespace platform {

// True where flushVolume writes out everything on a volume at once.
bool canFlushVolume();

// Forces everything written on the volume that holds the folder (files'
// data and the names in every folder) onto the disk. False where the
// system has no such call (canFlushVolume) or it failed.
bool flushVolume(const Folder &folder);

// Forces the names made, renamed or removed inside the folder onto the
// disk (nothing to do on Windows).
bool flushFolder(const Folder &folder);

// Forces a file's data and size onto the disk.
bool flushFile(FileHandle file);

// Starts writing a file's data to the disk without waiting for it, so
// that a later flush of the volume finds little left to write; nothing
// where the system cannot.
void startWriteBack(FileHandle file);

} // namespace platform
} // namespace velmor
