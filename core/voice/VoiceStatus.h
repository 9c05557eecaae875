#pragma once
// The one status line under a realtime voice conversation: whether the voice listens or speaks,
// what the voice desk is doing, or what the task's agent is doing, held on screen long enough to be
// read. Pure rules; times and durations are milliseconds as floating-point numbers on the caller's
// clock, and the caller passes the current time on every call.
#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::core {

// One thing the voice desk is doing.
struct VoiceStep {
    enum class Kind { think, read, find, search, web, handoff, answer, approve, stop };

    Kind kind = Kind::think;
    std::string text;
    double at = 0;

    bool operator==(const VoiceStep&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("kind", &VoiceStep::kind), required("text", &VoiceStep::text), required("at", &VoiceStep::at));
    }
};

struct VoiceStatus {
    enum class Kind { listening, hearing, speaking, thinking, reading, searching, asking, working, waiting, done };

    Kind kind = Kind::listening;
    std::string text;
    std::optional<std::string> detail;  // the agent's current activity, smaller

    bool operator==(const VoiceStatus&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("kind", &VoiceStatus::kind), required("text", &VoiceStatus::text),
            optional("detail", &VoiceStatus::detail));
    }
};

// The state of the task's agent run as the client knows it.
enum class VoiceAgent { idle, starting, working, approval, question };

namespace wire {
template <> struct EnumTable<VoiceStep::Kind> {
    using K = VoiceStep::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 9> entries{{
        {K::think, "think"},
        {K::read, "read"},
        {K::find, "find"},
        {K::search, "search"},
        {K::web, "web"},
        {K::handoff, "handoff"},
        {K::answer, "answer"},
        {K::approve, "approve"},
        {K::stop, "stop"},
    }};
    static constexpr std::optional<K> fallback = std::nullopt;
};
template <> struct EnumTable<VoiceStatus::Kind> {
    using K = VoiceStatus::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 10> entries{{
        {K::listening, "listening"},
        {K::hearing, "hearing"},
        {K::speaking, "speaking"},
        {K::thinking, "thinking"},
        {K::reading, "reading"},
        {K::searching, "searching"},
        {K::asking, "asking"},
        {K::working, "working"},
        {K::waiting, "waiting"},
        {K::done, "done"},
    }};
    static constexpr std::optional<K> fallback = std::nullopt;
};
template <> struct EnumTable<VoiceAgent> {
    static constexpr std::array<std::pair<VoiceAgent, std::string_view>, 5> entries{{
        {VoiceAgent::idle, "idle"},
        {VoiceAgent::starting, "starting"},
        {VoiceAgent::working, "working"},
        {VoiceAgent::approval, "approval"},
        {VoiceAgent::question, "question"},
    }};
    static constexpr std::optional<VoiceAgent> fallback = std::nullopt;
};
}  // namespace wire

namespace VoiceStatusRule {

inline constexpr double stepStaleMs = 20000;
inline constexpr double doneMs = 4000;
inline constexpr double speakingLevel = 0.06;

// What is on screen now.
struct Presenter {
    std::optional<VoiceStatus> shown;
    double since = 0;

    bool operator==(const Presenter&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("shown", &Presenter::shown), required("since", &Presenter::since));
    }
};

// The new presenter, and when to call present again because a change is held back.
struct Presented {
    Presenter state;
    std::optional<double> recheckAt;
    bool operator==(const Presented&) const = default;
};

VoiceStep thinkingStep(double at);
// The step that words a desk tool call; args is the call's raw JSON object text.
VoiceStep deskStep(std::string_view name, const std::optional<std::string>& args, double at);
// A short form of the agent's activity line for the status detail, or none.
std::optional<std::string> agentStep(const std::optional<std::string>& line);
// A tool argument as shown: a string's words, at most 28 user-perceived characters, cut at a late
// space and ended with "…" when longer; anything but a string gives the empty text.
std::string clipArgument(const JSONValue* value);

std::optional<VoiceStatus> status(std::string_view phase, const std::optional<VoiceStep>& step, bool desk,
    VoiceAgent agent, const std::optional<std::string>& agentLine, std::optional<double> finishedAt, double userLevel,
    double agentLevel, double now);

double dwellMs(const VoiceStatus& status);
Presented present(const Presenter& presenter, const std::optional<VoiceStatus>& target, double now);

}  // namespace VoiceStatusRule

}  // namespace quillmere::core
