/*
 * Plans which byte ranges to request and takes apart the multipart answer. Spans are half-open,
 * with end one past the last byte, and are turned into HTTP's inclusive form only in the header
 * text. coalesceSpans and rangeHeader build the request, multipartBoundary gets the delimiter from
 * the answer's content type, and MultipartByteRanges hands each part's bytes to a sink with their
 * file position. ByteCoverage records ranges and reports the gaps left in a span.
 */
#include "byteranges.h"

#include "rangeresume.h"

#include <QList>

#include <cstring>

#include <algorithm>

namespace velmor {
namespace differential {

namespace {

// A part's headers are short; a line longer than this is not one.
constexpr int kMaxLine = 8192;

} // namespace

// Drops empty spans, sorts the rest and joins neighbours at most maxGap apart, at the price of
// covering the gap too. With maxGap 10, {0,100}, {105,200} and {300,400} become {0,200} and
// {300,400}. Overlapping spans have a negative gap and join as well if maxGap is 0 or more.
std::vector<ByteSpan> coalesceSpans(std::vector<ByteSpan> spans, qint64 maxGap)
{
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const ByteSpan &s) { return s.end <= s.first; }),
                spans.end());
    std::sort(spans.begin(), spans.end(), [](const ByteSpan &a, const ByteSpan &b) { return a.first < b.first; });
    std::vector<ByteSpan> joined;
    for (const ByteSpan &span : spans) {
        if (!joined.empty() && span.first - joined.back().end <= maxGap)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }
    return joined;
}

// The last byte is inclusive in HTTP, so {0,200} and {300,400} give "bytes=0-199,300-399". An
// empty list gives a bare "bytes=", which is not a valid range.
QByteArray rangeHeader(const std::vector<ByteSpan> &spans)
{
    QByteArray header("bytes=");
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0)
            header += ',';
        header += QByteArray::number(spans[i].first) + '-' + QByteArray::number(spans[i].end - 1);
    }
    return header;
}

QByteArray multipartBoundary(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    if (parts.isEmpty() || parts.first().trimmed().toLower() != "multipart/byteranges")
        return QByteArray();
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const int equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "boundary")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.size() <= 200 ? value : QByteArray();
    }
    return QByteArray();
}

void ByteCoverage::add(qint64 first, qint64 end)
{
    if (end <= first)
        return;
    // Stored spans neither overlap nor touch, so only the one before upper_bound can reach first
    // from the left. With 0-100 and 200-300 stored, adding 100-200 steps back to the first span,
    // absorbs both and leaves 0-300.
    auto it = m_spans.upper_bound(first);
    if (it != m_spans.begin() && std::prev(it)->second >= first)
        --it;
    while (it != m_spans.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_spans.erase(it);
    }
    m_spans.emplace(first, end);
}

// Moves at along the span past each covered stretch. With 10-20 and 30-40 covered, the span {0,35}
// gives {0,10} and {20,30}; at ends at 40, so no last gap is added.
std::vector<ByteSpan> ByteCoverage::missing(const ByteSpan &span) const
{
    std::vector<ByteSpan> gaps;
    qint64 at = span.first;
    auto it = m_spans.upper_bound(at);
    if (it != m_spans.begin())
        --it;
    for (; it != m_spans.end() && it->first < span.end; ++it) {
        if (it->second <= at)
            continue;
        if (it->first > at)
            gaps.push_back({at, it->first});
        at = std::max(at, it->second);
    }
    if (at < span.end)
        gaps.push_back({at, span.end});
    return gaps;
}

MultipartByteRanges::MultipartByteRanges(QByteArray boundary, qint64 completeLength)
    : m_delimiter("--" + boundary)
    , m_complete(completeLength)
{
}

bool MultipartByteRanges::fail(const QByteArray &why)
{
    m_state = State::Failed;
    m_error = why;
    return false;
}

// Takes the answer in chunks of any size; an unfinished line waits in m_line for the next call.
// True means no error so far, not that the closing delimiter has been seen.
bool MultipartByteRanges::feed(const char *data, qint64 size, const Sink &sink)
{
    while (size > 0) {
        switch (m_state) {
        case State::Failed:
            return false;
        case State::Done:
            return true; // the epilogue is ignored
        case State::Body: {
            // A body is counted, not searched, because its bytes may contain line ends or the
            // delimiter. With 100 bytes left in the part and 250 in the chunk, the sink gets 100
            // and the other 150 are parsed as text.
            const qint64 take = std::min(size, m_left);
            if (!sink(m_position, data, take))
                return fail("the part's bytes could not be kept");
            m_position += take;
            m_left -= take;
            data += take;
            size -= take;
            if (m_left == 0)
                m_state = State::Boundary;
            break;
        }
        default: {
            const char *newline = static_cast<const char *>(memchr(data, '\n', std::size_t(size)));
            const qint64 take = newline != nullptr ? newline - data + 1 : size;
            if (m_line.size() + take > kMaxLine)
                return fail("a line of the answer is too long");
            m_line.append(data, int(take));
            data += take;
            size -= take;
            if (newline == nullptr)
                break;
            QByteArray text = m_line;
            m_line.clear();
            text.chop(1);
            if (text.endsWith('\r'))
                text.chop(1);
            if (!line(text))
                return false;
        }
        }
    }
    return m_state != State::Failed;
}

// Handles one line without its line end. A delimiter opens a part's headers, an empty line ends
// them, and the state then depends on the length that Content-Range gave.
bool MultipartByteRanges::line(const QByteArray &text)
{
    switch (m_state) {
    case State::Preamble:
    case State::Boundary: {
        // Trailing white space after a delimiter is allowed.
        const QByteArray trimmed = text.trimmed();
        if (trimmed == m_delimiter) {
            m_state = State::Headers;
            // -1 marks that this part has no Content-Range yet; without one its bytes have no
            // place in the file.
            m_partFirst = -1;
            return true;
        }
        if (trimmed == m_delimiter + "--") {
            m_state = State::Done;
            return true;
        }
        // Text before the first delimiter is a preamble; between parts
        // only the line end that closes a part's bytes may stand.
        if (m_state == State::Preamble || trimmed.isEmpty())
            return true;
        return fail("no boundary after a part: " + text.left(80));
    }
    case State::Headers: {
        if (text.isEmpty()) {
            if (m_partFirst < 0)
                return fail("a part without Content-Range");
            m_state = m_left > 0 ? State::Body : State::Boundary;
            return true;
        }
        const int colon = text.indexOf(':');
        if (colon <= 0)
            return fail("a part's header is not \"name: value\"");
        if (text.left(colon).trimmed().toLower() != "content-range")
            return true;
        const auto range = worker::parseContentRange(text.mid(colon + 1));
        // A negative m_complete accepts any total length.
        if (!range || (m_complete >= 0 && range->completeLength != m_complete))
            return fail("a part's Content-Range does not fit the file: " + text.mid(colon + 1).trimmed());
        m_partFirst = range->first;
        m_position = range->first;
        // last is inclusive, so a range from 100 to 199 gives 100 bytes.
        m_left = range->last - range->first + 1;
        return true;
    }
    default:
        return fail("unexpected state");
    }
}

} // namespace differential
} // namespace velmor
