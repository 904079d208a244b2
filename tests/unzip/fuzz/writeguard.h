// The fuzz target's watch over the file system (POSIX): every call of
// the reader and the platform layer that creates, changes or removes
// something by name is checked where it lands, by absolute path, at any
// depth; anything outside the allowed folder aborts the process at once.
// The calls are the link editor's --wrap list in wrapped-calls.txt.
#pragma once

#include <string>

namespace fuzzguard {

// From now on only root (a folder) and what lies below it may change;
// an empty root ends the watch.
void allowChangesOnlyBelow(const std::string &root);

} // namespace fuzzguard
