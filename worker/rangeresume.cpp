#include "rangeresume.h"

namespace velmor {
namespace worker {

namespace {

// A decimal number of at most 18 digits (so that it fits), nothing else.
std::optional<qint64> decimal(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

QByteArray resumeValidator(const QByteArray &etag, const QByteArray &lastModified)
{
    // A weak tag only says the content is equivalent, not the same bytes:
    // it must never be used to join two pieces of a file.
    const QByteArray tag = etag.trimmed();
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        return tag;
    return lastModified.trimmed();
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray byteRange = text.mid(6).trimmed();
    const int slash = byteRange.indexOf('/');
    const int dash = byteRange.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return std::nullopt;
    const auto first = decimal(byteRange.left(dash));
    const auto last = decimal(byteRange.mid(dash + 1, slash - dash - 1));
    const QByteArray complete = byteRange.mid(slash + 1);
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range;
    range.first = *first;
    range.last = *last;
    if (complete != "*") {
        const auto length = decimal(complete);
        if (!length || *length <= *last)
            return std::nullopt;
        range.completeLength = *length;
    }
    return range;
}

} // namespace worker
} // namespace velmor
