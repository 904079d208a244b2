#include "unchangedfile.h"

#include "unzipcompare.h"

#include "platform/fileidentity.h"

namespace velmor {
namespace extraction {

bool fileHoldsEntry(const platform::Folder &folder, const std::u16string &leaf, UnzipHandle zip,
                    std::int32_t index)
{
    // Opened without following a link, and only a plain file; what is
    // compared is what this handle reads.
    const platform::FileHandle file = platform::openFileIn(folder, leaf.c_str());
    if (file == platform::kInvalidFile)
        return false;
    bool same = false;
    if (platform::ownershipOfFile(file) == platform::Ownership::Private)
        same = UnzipCompareItem(zip, index, file, &same) == UZR_OK && same;
    platform::closeFile(file);
    return same;
}

} // namespace extraction
} // namespace velmor
