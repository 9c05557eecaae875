/*
 * Cuts the runtime's output into bounded lines and turns a line into short text for the host log.
 * Between calls the reader holds either a partial line in buffer_ or a running count of skipped
 * bytes, never both, so chunks must reach the same reader in the order they arrived.
 * coreLineSummary takes a line's text and shares no state with the reader.
 */
#include "host/core-link/CoreChannel.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace quillmere::host {

std::vector<CoreLine> CoreLineReader::feed(const QByteArray& chunk) {
    std::vector<CoreLine> lines;
    const auto limit = static_cast<qsizetype>(limit_);
    qsizetype pos = 0;
    while (pos < chunk.size()) {
        const qsizetype lf = chunk.indexOf('\n', pos);
        if (discarding_) {
            if (lf < 0) {
                discarded_ += static_cast<std::size_t>(chunk.size() - pos);
                break;
            }
            discarded_ += static_cast<std::size_t>(lf - pos);
            lines.push_back({{}, true, discarded_});
            discarding_ = false;
            discarded_ = 0;
            pos = lf + 1;
            continue;
        }
        if (lf < 0) {
            buffer_.append(chunk.mid(pos));
            // Exactly the limit is still allowed. With a limit of 10, a partial line of 10 bytes
            // waits, while 11 bytes are dropped and counted on from 11.
            if (buffer_.size() > limit) {
                discarding_ = true;
                discarded_ = static_cast<std::size_t>(buffer_.size());
                buffer_.clear();
            }
            break;
        }
        // Measured before anything is copied, without the line feed. With a limit of 10, 6 bytes
        // waiting and 5 more make 11, so the line is answered as too long.
        const qsizetype length = buffer_.size() + (lf - pos);
        if (length > limit) {
            lines.push_back({{}, true, static_cast<std::size_t>(length)});
        } else {
            buffer_.append(chunk.constData() + pos, lf - pos);
            // Decoding waits for the whole line, so a character split between two chunks is joined
            // before it is read.
            lines.push_back({decodeUTF8Lossy(buffer_), false, static_cast<std::size_t>(buffer_.size())});
        }
        buffer_.clear();
        pos = lf + 1;
    }
    return lines;
}

std::string decodeUTF8Lossy(const QByteArray& bytes) { return QString::fromUtf8(bytes).toStdString(); }

bool isBlankLine(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::string coreLineSummary(const std::string& line) {
    const std::string notEvent = "core said something that is not an event (" + std::to_string(line.size()) + " bytes)";
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // catches.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return notEvent;
    const auto event = json.find("event");
    if (event == json.end() || !event->is_string()) return notEvent;
    std::string text = "<- core " + event->get<std::string>();
    for (const char* key : {"taskId", "runId", "hostId", "core", "protocol", "id"}) {
        const auto it = json.find(key);
        if (it == json.end()) continue;
        text += ' ';
        text += key;
        text += '=';
        // Only scalars are written out: a nested value is named by its kind, never walked (a line may
        // nest far deeper than any stack allows).
        if (it->is_string())
            text += it->get<std::string>();
        else if (it->is_array())
            text += "<array>";
        else if (it->is_object())
            text += "<object>";
        else
            text += it->dump();
    }
    return text;
}

}  // namespace quillmere::host
