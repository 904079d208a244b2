// The byte spans a differential update asks a server for, and the reading
// of its "multipart/byteranges" answers. The parser takes the body piece by
// piece as it arrives and hands every part's bytes on with their position
// in the file, so that nothing is held whole in memory. Lines may end in
// CRLF or a bare LF (some servers and caches write them so).
#pragma once

#include <QByteArray>

#include <functional>
#include <map>
#include <vector>

namespace velmor {
namespace differential {

struct ByteSpan
{
    qint64 first = 0;
    qint64 end = 0; // one past the last byte
    qint64 size() const { return end - first; }
    bool operator==(const ByteSpan &other) const { return first == other.first && end == other.end; }
};

// The spans sorted, with those that touch, overlap or lie less than
// maxGap bytes apart joined into one (the gap fetched along).
std::vector<ByteSpan> coalesceSpans(std::vector<ByteSpan> spans, qint64 maxGap);

// "bytes=a-b,c-d" for the spans (none empty).
QByteArray rangeHeader(const std::vector<ByteSpan> &spans);

// The boundary of a "multipart/byteranges; boundary=..." content type
// (quoted or not); empty when the type is another.
QByteArray multipartBoundary(const QByteArray &contentType);

// Which bytes of a file have arrived.
class ByteCoverage
{
public:
    void add(qint64 first, qint64 end);
    // The parts of span not yet covered.
    std::vector<ByteSpan> missing(const ByteSpan &span) const;

private:
    std::map<qint64, qint64> m_spans; // first -> end, disjoint, not touching
};

class MultipartByteRanges
{
public:
    // Bytes of one part at their position in the file; false stops the
    // parse (the receiver could not take them).
    using Sink = std::function<bool(qint64 position, const char *data, qint64 size)>;

    MultipartByteRanges(QByteArray boundary, qint64 completeLength);

    // The next piece of the body. False when it is not a well-formed
    // answer (error() says why) or the sink refused.
    bool feed(const char *data, qint64 size, const Sink &sink);
    // The closing boundary has been read.
    bool finished() const { return m_state == State::Done; }
    QByteArray error() const { return m_error; }

private:
    enum class State { Preamble, Boundary, Headers, Body, Done, Failed };
    bool line(const QByteArray &text);
    bool fail(const QByteArray &why);

    QByteArray m_delimiter;
    qint64 m_complete;
    State m_state = State::Preamble;
    QByteArray m_line;
    qint64 m_partFirst = -1;
    qint64 m_position = 0;
    qint64 m_left = 0;
    QByteArray m_error;
};

} // namespace differential
} // namespace velmor
