/*
 * Wraps one platform file handle from create, through writes and perhaps a truncate, to remove or
 * close. close resets m_handle to kInvalidFile, which is what isOpen tests, so a second remove
 * does nothing. Failures of create, write and truncate leave their text in m_error; a failed
 * remove is only logged.
 */
#include "packagefile.h"

#include "debuglog.h"

#include "platform/exclusivefile.h"

#include <QtGlobal>

namespace platform = velmor::platform;

namespace velmor {
namespace worker {

namespace {

const char16_t *utf16(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

} // namespace

PackageFile::~PackageFile()
{
    close();
}

bool PackageFile::create(const QString &path)
{
    close();
    m_path = path;
    m_handle = platform::createExclusive(utf16(path));
    if (m_handle == platform::kInvalidFile) {
        noteError();
        return false;
    }
    return true;
}

bool PackageFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        // The platform call takes a 32-bit count, so 2.5 GiB goes out as pieces of 1, 1 and 0.5
        // GiB.
        const auto piece = static_cast<std::uint32_t>(qMin<qint64>(size, 1 << 30));
        if (!platform::writeFile(m_handle, data, piece)) {
            noteError();
            return false;
        }
        data += piece;
        size -= piece;
    }
    return true;
}

bool PackageFile::truncate()
{
    if (!platform::truncateExclusive(m_handle)) {
        noteError();
        return false;
    }
    return true;
}

bool PackageFile::isOpen() const
{
    return m_handle != platform::kInvalidFile;
}

void PackageFile::remove()
{
    if (!isOpen())
        return;
    if (!platform::deleteExclusive(m_handle, utf16(m_path)))
        VELMOR_LOG << "package not removed" << m_path << platform::lastFileError();
    close();
}

void PackageFile::close()
{
    platform::closeFile(m_handle);
    m_handle = platform::kInvalidFile;
}

void PackageFile::noteError()
{
    // Call this straight after the failure: another system call may replace the last error.
    m_error = qt_error_string(platform::lastFileError());
}

} // namespace worker
} // namespace velmor
