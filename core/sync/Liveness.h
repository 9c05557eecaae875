#pragma once
// The watchdog of a connection that may go silent: a state record the caller carries through the
// transitions (server heard, probe sent, probe failed, heal started or hung) and the due-tests it asks
// on its own timer. No input or output, no timers; the caller supplies the current time.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quillmere::core {

namespace Liveness {
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Seconds = std::chrono::seconds;
}  // namespace Liveness

struct LiveState {
    std::optional<Liveness::Time> lastServerAt{};
    std::optional<Liveness::Time> lastProbeAt{};
    std::int64_t failures = 0;
    std::int64_t heals = 0;
    // Time::min() after a hung heal: the tests compare it and never subtract from it.
    std::optional<Liveness::Time> lastHealAt{};
    std::optional<Liveness::Time> stalledSince{};
    bool reportedStill = false;

    bool operator==(const LiveState&) const = default;
};

namespace Liveness {

inline constexpr Seconds probeEvery{45};
inline constexpr Seconds probeTimeout{8};
inline constexpr Seconds resumeProbeTimeout{3};
inline constexpr std::array<Seconds, 3> healBackoff{Seconds{0}, Seconds{5}, Seconds{10}};
inline constexpr Seconds healDeadline{5};
inline constexpr Seconds stillStalledAfter{120};
inline constexpr Seconds nudgeAfter{30};
inline constexpr std::int64_t glyphAfterFailures = 2;

// The most distant past: every "now minus it" test holds.
inline constexpr Time distantPast = Time::min();

LiveState onServer(LiveState state, Time now);
LiveState onProbe(LiveState state, Time now);
LiveState onProbeFailed(LiveState state, Time now);
LiveState onHeal(LiveState state, Time now);
LiveState onHealHung(LiveState state);

bool probeDue(const LiveState& state, Time now, bool online, bool active);
bool isStalled(const LiveState& state, bool online);
bool healDue(const LiveState& state, Time now, bool online);
bool nudgeDue(const LiveState& state, Time now);
bool stillStalledDue(const LiveState& state, Time now);
bool showsGlyph(const LiveState& state, bool online);

}  // namespace Liveness

}  // namespace quillmere::core
