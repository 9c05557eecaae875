#pragma once
// The spoken version of a canvas, a reply or a recording, as the service streams it: one JSON object
// per line (a header, sentences, base64 audio chunks, an end marker or an error), the samples of its
// audio chunks, the player's clock text and the player's two-line heading. Pure values and functions;
// the embedding client reads the stream, feeds each line to parse and each chunk to floats.
#include "core/documents/SpeakPrefs.h"
#include "core/documents/WireCoding.h"
#include "crypto/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::core {

// What is played.
enum class PlayKind { canvas, reply, clip };

namespace wire {
template <> struct EnumTable<PlayKind> {
    static constexpr std::array<std::pair<PlayKind, std::string_view>, 3> entries{{
        {PlayKind::canvas, "canvas"},
        {PlayKind::reply, "reply"},
        {PlayKind::clip, "clip"},
    }};
    static constexpr std::optional<PlayKind> fallback = std::nullopt;
};
}  // namespace wire

// The player's heading: a small line above the main one.
struct SpeakTitle {
    std::string kicker;
    std::string title;
    bool operator==(const SpeakTitle&) const = default;
};

// The stream's header.
struct SpeakMeta {
    std::optional<std::string> title;
    std::optional<std::string> kicker;
    std::optional<std::int64_t> rev;
    std::optional<SpeakDepth> depth;
    bool cached = false;
    std::optional<std::int64_t> estMs;
    double rate = 1;
    bool operator==(const SpeakMeta&) const = default;
};

// The words of sentence number i.
struct SpeakSentence {
    std::int64_t i = 0;
    std::string text;
    bool operator==(const SpeakSentence&) const = default;
};

// An audio chunk of sentence number i: mono signed 16-bit little-endian samples, possibly cut
// inside a sample.
struct SpeakAudio {
    std::int64_t i = 0;
    crypto::Bytes pcm;
    bool operator==(const SpeakAudio&) const = default;
};

// The stream is complete. The address of the finished recording is only ever an https address
// with a host, so a client never fetches a local file or a plain-text address as the recording.
struct SpeakEnd {
    std::optional<std::string> url;
    std::optional<std::int64_t> durationMs;
    bool operator==(const SpeakEnd&) const = default;
};

// The service refused or failed; code is the refusal code.
struct SpeakError {
    std::string code;
    std::optional<std::string> message;
    bool operator==(const SpeakError&) const = default;
};

using SpeakEvent = std::variant<SpeakMeta, SpeakSentence, SpeakAudio, SpeakEnd, SpeakError>;

namespace SpeakStream {

inline constexpr double sampleRate = 24000;
// A longer line is no event: it is dropped before any JSON or base64 work.
inline constexpr std::size_t maxLineBytes = 16u << 20;

// One line of the stream; none for a blank line, a line over maxLineBytes or a line that is no event.
std::optional<SpeakEvent> parse(std::string_view line);

// The samples of one chunk, with the odd byte left from the previous chunk in front; the odd byte
// left at this chunk's end goes back into carry. Carry starts empty for each stream.
std::vector<float> floats(std::string_view data, std::vector<std::uint8_t>& carry);
std::vector<float> floats(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& carry);

}  // namespace SpeakStream

// "m:ss" of the whole seconds; a negative or non-finite value reads 0:00, minutes are not folded
// into hours.
std::string playerClock(double seconds);

SpeakTitle speakTitle(PlayKind kind, std::string_view taskTitle, std::optional<SpeakDepth> depth,
    const std::optional<std::string>& clipTitle);

}  // namespace quillmere::core
