// The extraction's first act: opening the package that the download holds
// open, with the checks made before anything is written.
#pragma once

#include "unzip.h"

#include <QString>

namespace velmor {
namespace worker {

class PackageFile;

// A reader over the held package (null package: none was downloaded) once
// it opens as a zip archive whose entries do not overlap, and the volume of
// installPath has room for what its entries declare. Otherwise null, and
// *failure holds the 1003 failure message to send; nothing has been
// touched.
UnzipHandle openCheckedPackage(const PackageFile *package, const QString &installPath,
                               QString *failure);

} // namespace worker
} // namespace velmor
