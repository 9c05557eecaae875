#pragma once
// What a client does when the service refuses to make audio: the text to show, whether the listening
// queue moves on, and whether stories play in the device's own voice for a while, with the text that
// voice reads and a WAV wrapper for its raw samples. Pure rules; the client keeps the hold.
#include "core/documents/SpeakPrefs.h"
#include "core/documents/WireCoding.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace SpeakRefusal {

inline constexpr std::string_view errorTitle = "Couldn\u2019t make the audio";
// Refusals of the account or the board as a whole rather than of one item.
inline constexpr std::array<std::string_view, 5> accountRefusals{
    "work_board", "403", "listen_off", "no_voice", "no_audio"};

std::optional<std::string> toast(std::string_view code);
bool skipsToNext(const std::optional<std::string>& code, bool hasNext);

}  // namespace SpeakRefusal

namespace StoryVoice {

using Time = std::chrono::system_clock::time_point;

// Why stories play in the device's voice: the service's voice is used up for the day, or audio
// making is off for the account or refused by the board.
enum class Reason { day, off };

// A period during which the device voice is used; until is exclusive.
struct Hold {
    Reason reason = Reason::day;
    Time until;
    bool operator==(const Hold&) const = default;
};

std::optional<Hold> hold(std::string_view code, Time now);
std::optional<std::string> line(const std::optional<Hold>& hold, Time now);
// The next midnight in UTC; a time exactly at midnight gives the one 24 hours later.
Time nextUTCDay(Time time);
std::string words(
    std::string_view title, std::string_view brief, const std::vector<std::string>& summary, SpeakDepth depth);

inline constexpr std::int64_t maxSampleRate = 2147483647;
inline constexpr std::uint64_t maxPCMBytes = 4294967259ull;
// A 44-byte header of mono signed 16-bit little-endian PCM, then the bytes unchanged. A rate outside
// 0 to maxSampleRate or more than maxPCMBytes of PCM gives no bytes, since a size field would wrap.
std::vector<std::uint8_t> wav(std::span<const std::uint8_t> pcm, std::int64_t sampleRate);

}  // namespace StoryVoice

namespace wire {
template <> struct EnumTable<StoryVoice::Reason> {
    static constexpr std::array<std::pair<StoryVoice::Reason, std::string_view>, 2> entries{{
        {StoryVoice::Reason::day, "day"},
        {StoryVoice::Reason::off, "off"},
    }};
    static constexpr std::optional<StoryVoice::Reason> fallback = std::nullopt;
};
}  // namespace wire

}  // namespace quillmere::core
