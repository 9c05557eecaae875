#pragma once
// Framing of the runtime's output channel: bytes arrive in arbitrary chunks and leave as whole
// lines, one per line feed, decoded as UTF-8 with every invalid sequence replaced by U+FFFD.

#include "host/core-link/ChannelLimits.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace quillmere::host {

// One complete line, or the length of one that was too long to keep.
struct CoreLine {
    std::string text;
    bool tooLong = false;
    std::size_t bytes = 0;
    bool operator==(const CoreLine&) const = default;
};

class CoreLineReader {
public:
    explicit CoreLineReader(std::size_t limit = kMaxChannelLineBytes) : limit_(limit) { }
    // Appends a chunk and answers the lines it completed, in order. Bytes after the last line
    // feed wait for the next chunk. A line longer than the limit is not buffered: its bytes are
    // skipped up to its line feed and it is answered as too long.
    std::vector<CoreLine> feed(const QByteArray& chunk);
    void clear() {
        buffer_.clear();
        discarding_ = false;
        discarded_ = 0;
    }
    qsizetype pending() const { return buffer_.size(); }

private:
    std::size_t limit_;
    QByteArray buffer_;
    bool discarding_ = false;
    std::size_t discarded_ = 0;
};

// UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(const QByteArray& bytes);

// The host-log text of one incoming line: "<- core <event>" with the identifying keys that are
// present (scalar values as they are, an array or object as "<array>" or "<object>"), or "core
// said something that is not an event (<bytes> bytes)".
std::string coreLineSummary(const std::string& line);

// Whether the line holds nothing but spaces and tabs.
bool isBlankLine(const std::string& line);

}  // namespace quillmere::host
