/*
 * Maps refusal codes to the client's reactions and prepares what the device voice needs. hold
 * turns a code and the current time into a period, which the client stores and passes back to line
 * to get the notice for as long as the period runs. words builds the text to read aloud, and wav
 * puts a header before raw samples. The functions keep no state, so the caller supplies the time.
 */
#include "core/voice/StoryVoice.h"

#include "core/text/TextRules.h"

#include <algorithm>

namespace quillmere::core {

namespace SpeakRefusal {

std::optional<std::string> toast(std::string_view code) {
    if (code == "work_board" || code == "403") return "Update Quillmere to listen on an encrypted board.";
    if (code == "listen_off")
        return "Listening is off for this account. Turn on Make audio in Tools on your account page.";
    if (code == "not_found" || code == "404" || code == "empty_source") return "Nothing to listen to yet.";
    return std::nullopt;
}

// A refusal of the whole account or board would meet the next item too, so the queue stops there.
// A failure with no code is taken as a matter of one item and moves on.
bool skipsToNext(const std::optional<std::string>& code, bool hasNext) {
    if (!hasNext) return false;
    if (!code) return true;
    return std::find(accountRefusals.begin(), accountRefusals.end(), *code) == accountRefusals.end();
}

}  // namespace SpeakRefusal

namespace StoryVoice {

Time nextUTCDay(Time time) {
    // Civil days in UTC are whole multiples of 86400 s since 1970, so flooring to the day is exact.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    return day + std::chrono::days(1);
}

std::optional<Hold> hold(std::string_view code, Time now) {
    // The daily hold ends at the next UTC midnight: one begun at 23:50 UTC lasts ten minutes. The
    // other refusals hold for 1800 seconds, half an hour, from now.
    if (code == "discover_day") return Hold{Reason::day, nextUTCDay(now)};
    if (code == "listen_off" || code == "work_board" || code == "403")
        return Hold{Reason::off, now + std::chrono::seconds(1800)};
    return std::nullopt;
}

std::optional<std::string> line(const std::optional<Hold>& hold, Time now) {
    // At the very moment of until the hold is already over, and the notice goes away.
    if (!hold || !(hold->until > now)) return std::nullopt;
    switch (hold->reason) {
    case Reason::day: return "Quillmere\u2019s voice is used up for today. Stories play in this device\u2019s voice.";
    case Reason::off: return "Make audio is off, so stories play in this device\u2019s voice.";
    }
    return std::nullopt;
}

std::string words(
    std::string_view title, std::string_view brief, const std::vector<std::string>& summary, SpeakDepth depth) {
    std::string body(brief);
    // The summary replaces the brief when it is asked for and has entries; otherwise the brief is
    // read.
    if (depth == SpeakDepth::summary && !summary.empty()) {
        body.clear();
        for (std::size_t i = 0; i < summary.size(); ++i) {
            if (i) body.push_back(' ');
            body += summary[i];
        }
    }
    std::string out;
    for (const std::string& piece : {text::trimmedWhitespace(title), text::trimmedWhitespace(body)}) {
        if (piece.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += piece;
        const char last = piece.back();
        // The added full stop keeps title and body apart as sentences: "Rain" and "It stops soon!"
        // become "Rain. It stops soon!".
        if (last != '.' && last != '!' && last != '?') out.push_back('.');
    }
    return out;
}

std::vector<std::uint8_t> wav(std::span<const std::uint8_t> pcm, std::int64_t sampleRate) {
    if (sampleRate < 0 || sampleRate > maxSampleRate || pcm.size() > maxPCMBytes) return {};
    std::vector<std::uint8_t> out;
    out.reserve(44 + pcm.size());
    auto text = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    auto u32 = [&](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto length = static_cast<std::uint64_t>(pcm.size());
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + length - 8. At maxPCMBytes this is
    // 4294967295, the largest 32-bit value.
    u32(length + 36);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second: two bytes per mono sample, so a rate of 24000 gives 48000.
    u32(rate * 2);
    u16(2);
    u16(16);
    text("data");
    u32(length);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

}  // namespace StoryVoice

}  // namespace quillmere::core
