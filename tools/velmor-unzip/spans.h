// velmor-unzip spans ARCHIVE: the package as a release manifest describes
// it, read with the installer's reader.
#pragma once

#include <string>

// Whether this build can compute the SHA-256 digests (it needs OpenSSL).
bool spansAvailable();

// Prints the description as one JSON object; 0, or 1 when the archive
// does not open or any entry does not read back.
int printSpans(const std::u16string &archive);
