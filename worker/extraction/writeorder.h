// The order in which an installation's writes reach the disk, so that a
// power cut leaves the earlier installation or the new one and never a
// mix: every file's data is on the disk before the journal says it may
// be put in place, every rename before the journal says the run is in,
// and every change before the journal goes.
//
// Where the system flushes a whole volume at once (Linux), files are only
// started on their way to the disk as they are written, and one flush of
// the volume settles them all before each of those journal steps. Where
// it does not (Windows), each file is flushed before it is closed, and the
// journal's own flush writes the names out with it.
#pragma once

#include "platform/file.h"
#include "platform/folder.h"

namespace velmor {
namespace extraction {

enum class FlushMode {
    Ordered, // the above: the product's way
    None     // nothing flushed beyond the journal (benchmarks compare with it)
};

// For benchmarks and tests only: the product never changes it.
void setFlushModeForTesting(FlushMode mode);
FlushMode flushMode();

// A file's data has been written, and it is about to be closed.
bool fileWritten(platform::FileHandle file);

// A file that no later settle covers (written outside a run) is complete:
// its data goes to the disk now, before it takes its name.
bool fileComplete(platform::FileHandle file);

// A name in the folder was made, and a record of the journal will say so
// (the journal itself).
bool namesChanged(const platform::Folder &folder);

// Everything written below root so far must be on the disk before the
// journal says more.
bool settle(const platform::Folder &root);

} // namespace extraction
} // namespace velmor
