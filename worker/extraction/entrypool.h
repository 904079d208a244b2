// Unpacking the entries of one open package on several threads, zlib's
// inflate being most of the work. Each thread reads through a handle of its
// own on the same file (positioned reads). The big entries go first, so
// that no thread is left with one when the others have finished; the rest
// follow in the package's order, so that entries finish about in that
// order. The caller hears of every entry in the package's order, on its own
// thread, as soon as that entry and every one before it are done.
#pragma once

#include "unzip.h"

#include <cstdint>
#include <functional>

namespace velmor {
namespace extraction {

constexpr int kMaxEntryThreads = 8;

// One per processor, at most kMaxEntryThreads.
int defaultEntryThreads();

// Unpacks one entry, on whichever thread takes it, through that thread's
// handle; entry: its record as UnzipGetItem gives it there.
using EntryWork = std::function<UnzipResult(UnzipHandle zip, std::int32_t index, const UnzipEntry &entry)>;
// One entry is done. record: UnzipGetItem's code for it (its work ran only
// when that was UZR_OK); result: what its work returned.
using EntryDone = std::function<void(std::int32_t index, UnzipResult record, UnzipResult result)>;

// Runs work for every entry of zip on up to threads threads, the calling
// thread among them (with zip), and done for every entry, in entry order,
// on the calling thread. Every entry's work runs, whatever the others
// return. With one thread, or for a package whose entries might meet on
// disk (nameclash.h), the calling thread takes one entry after the other,
// as a plain loop does.
void unpackEntries(UnzipHandle zip, int threads, const EntryWork &work, const EntryDone &done);

} // namespace extraction
} // namespace velmor
