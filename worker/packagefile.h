// The downloaded package beside the installer. It is created exclusively
// (whatever stood under its name is removed, never followed), and the one
// handle that receives and hashes the bytes is the handle the extraction
// reads, until the package is removed: renaming, replacing or rewriting
// the file by its name meanwhile changes nothing that gets installed.
#pragma once

#include <QString>

#include <cstdint>

namespace velmor {
namespace worker {

class PackageFile
{
public:
    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;

    // Creates the file new at path, open for reading and writing.
    bool create(const QString &path);
    // Appends all size bytes; false when the system wrote less (disk full).
    bool write(const char *data, qint64 size);
    // Empties the file through this handle; the next write starts it over.
    bool truncate();
    // The system's text for the last failed create, write or truncate.
    QString errorString() const { return m_error; }

    bool isOpen() const;
    // The platform file handle (velmor::platform::FileHandle), for the
    // zip reader; it stays valid until remove() or close().
    std::intptr_t handle() const { return m_handle; }
    QString path() const { return m_path; }

    // Deletes the package and closes it (the name is left alone when it
    // no longer names this file).
    void remove();
    // Closes it and leaves the file where it is.
    void close();

private:
    void noteError();

    std::intptr_t m_handle = -1;
    QString m_path;
    QString m_error;
};

} // namespace worker
} // namespace velmor
