// The release an installation holds, recorded with it: the file
// "velmor-release.version" in the install directory, beside the journal,
// holding the release's version and a line end. It is written through the
// install transaction with the installation it describes, so that it
// changes only when the installation does.
#pragma once

#include <functional>

#include "releasemanifest.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace velmor {
namespace differential {

extern const char16_t kReleaseRecordName[];

// The recorded version; nothing when there is no record (or it is not one
// this installer wrote: *note says so, for the log).
std::optional<ReleaseVersion> readInstalledRelease(const QString &installPath, QString *note);

// The record's bytes for version.
std::string releaseRecord(const ReleaseVersion &version);

// Which of the manifest's entries the installation already holds: a plain
// file (never through a link) of the entry's size whose SHA-256 is the
// entry's. Folders are never counted: they cost nothing to fetch. The
// files are read on up to threads threads. Once `stopped` holds, no
// further file is read (those left count as changed).
std::vector<bool> unchangedEntries(const QString &installPath, const ReleaseManifest &manifest, int threads,
                                   const std::function<bool()> &stopped = {});

} // namespace differential
} // namespace velmor
