// The peek: a small transient overlay that tells what the agent is doing now, without flicker. A
// new phase settles before it shows, a peek that just hid does not pop up at once, a shown peek
// stays a minimum time and hides when its content rests, and a dismissed phase stays away until
// the phase changes. Times are seconds on one clock of the caller's choosing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::core {

namespace PeekTiming {
inline constexpr double settle = 0.22;
inline constexpr double minGap = 0.6;
inline constexpr double minOnScreen = 1.2;
inline constexpr double tapGuard = 0.6;
}  // namespace PeekTiming

struct PeekState {
    bool visible = false;
    std::optional<std::string> phase;
    std::optional<std::string> dismissed;
    std::optional<std::string> pending;
    double pendingAt = 0;
    std::optional<std::string> revision;
    double revisionAt = 0;
    double shownAt = 0;
    double movedAt = 0;
    double hiddenAt = -PeekTiming::minGap;
    std::int64_t episode = 0;
    bool operator==(const PeekState&) const = default;
};

struct PeekStep {
    PeekState state;
    std::optional<double> wakeIn;  // call step again after this many seconds; none needs no timer
    bool operator==(const PeekStep&) const = default;
};

namespace PeekPresenter {

PeekStep step(const PeekState& state, const std::optional<std::string>& phase,
    const std::optional<std::string>& revision, double dwell, double now, bool dismiss);
PeekState opened(const PeekState& state, const std::optional<std::string>& phase,
    const std::optional<std::string>& revision, double now);
bool acceptsOpen(const PeekState& state, double now);

}  // namespace PeekPresenter

}  // namespace quillmere::core
