#pragma once
// The scrolling record of a realtime voice call: the spoken turns as captions that grow while they
// are spoken, and one row per piece of work (the desk looking something up, the task's agent
// starting, running a step, waiting for the user, finishing). VoiceLogRule::apply is a pure reducer
// over the rows; a live row is settled once, with a past-tense text, when its work ends.
// Times are milliseconds since 1970 as floating-point numbers.
#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::core {

struct VoiceLogEntry {
    enum class Kind { turn, step };

    Kind kind = Kind::turn;
    std::string id;
    std::optional<std::string> role;    // turns: the speaker
    std::string text;                   // turns: what was said; steps: the present-tense label
    std::optional<double> at;           // turns: time of the latest caption joined in
    std::optional<std::string> source;  // steps: "desk", "agent", "step" or "wait"
    std::optional<std::string> done;    // steps: the past-tense text once settled
    std::optional<bool> live;           // steps: true while the work runs
    std::optional<bool> think;          // steps: a row of the desk's thinking
    std::optional<double> started;      // steps: when the step or its current label started

    bool isLive() const { return live == true; }
    // The done text of a settled step, else the text.
    const std::string& shown() const { return !isLive() && done ? *done : text; }

    bool operator==(const VoiceLogEntry&) const = default;

    static auto wireFields() {
        using namespace wire;
        return fields(required("kind", &VoiceLogEntry::kind), required("id", &VoiceLogEntry::id),
            optional("role", &VoiceLogEntry::role), required("text", &VoiceLogEntry::text),
            optional("at", &VoiceLogEntry::at), optional("source", &VoiceLogEntry::source),
            optional("done", &VoiceLogEntry::done), optional("live", &VoiceLogEntry::live),
            optional("think", &VoiceLogEntry::think), optional("started", &VoiceLogEntry::started));
    }
};

namespace wire {
template <> struct EnumTable<VoiceLogEntry::Kind> {
    static constexpr std::array<std::pair<VoiceLogEntry::Kind, std::string_view>, 2> entries{{
        {VoiceLogEntry::Kind::turn, "turn"},
        {VoiceLogEntry::Kind::step, "step"},
    }};
    static constexpr std::optional<VoiceLogEntry::Kind> fallback = std::nullopt;
};
}  // namespace wire

// One event of the call, read from JSON ({"type", "at", ...}).
struct VoiceLogCaption {
    std::string role;
    std::string delta;
    double at = 0;
    bool operator==(const VoiceLogCaption&) const = default;
};
struct VoiceLogStep {
    std::optional<std::string> kind;
    std::optional<std::string> text;
    double at = 0;
    bool operator==(const VoiceLogStep&) const = default;
};
struct VoiceLogDesk {
    double at = 0;
    bool operator==(const VoiceLogDesk&) const = default;
};
struct VoiceLogAgent {
    std::string state;
    std::optional<std::string> line;
    double at = 0;
    bool operator==(const VoiceLogAgent&) const = default;
};
struct VoiceLogEnd {
    double at = 0;
    bool operator==(const VoiceLogEnd&) const = default;
};
using VoiceLogEvent = std::variant<VoiceLogCaption, VoiceLogStep, VoiceLogDesk, VoiceLogAgent, VoiceLogEnd>;

namespace VoiceLogRule {

inline constexpr double turnGapMs = 3000;
inline constexpr std::size_t maxRows = 40;

// Throws CoreError when "type" or "at" is missing or mistyped, or a case's required key is.
VoiceLogEvent eventOf(const JSONValue& value);
VoiceLogEvent readEvent(std::string_view json);

std::vector<VoiceLogEntry> apply(std::vector<VoiceLogEntry> rows, const VoiceLogEvent& event);

// The present-tense label in the past tense ("Reading notes.md" gives "Read notes.md").
std::string pastTense(std::string_view text);
// a and b, with one space between a sentence mark and a following word.
std::string joinText(std::string_view a, std::string_view b);

}  // namespace VoiceLogRule

}  // namespace quillmere::core
