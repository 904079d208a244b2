/*
 * Turns an ownership verdict into a short fixed English phrase for logs, with an empty string for
 * a value outside the enumerators.
 */
#include "platform/fileidentity.h"

namespace velmor {
namespace platform {

const char *describeOwnership(Ownership ownership)
{
    switch (ownership) {
    case Ownership::Private: return "private";
    case Ownership::OtherOwner: return "owned by another user";
    case Ownership::WritableByOthers: return "writable by others";
    case Ownership::Unknown: return "owner unknown";
    }
    return "";
}

} // namespace platform
} // namespace velmor
