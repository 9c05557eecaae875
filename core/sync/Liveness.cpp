/*
 * Tracks a connection's health as a plain state value: each transition takes a copy and returns it
 * changed, and the due-tests only read it. Failed probes open a stall, heals are spaced out while
 * it lasts, and hearing from the server ends it. The caller must store each returned state, or the
 * next test sees the old one.
 */
#include "core/sync/Liveness.h"

#include <algorithm>

namespace quillmere::core {

namespace {

// now - since >= gap, without forming the difference: since may be the most distant past.
bool atLeast(Liveness::Time now, Liveness::Time since, Liveness::Seconds gap) {
    // Subtracting the minimum time point would overflow, so it is answered before any arithmetic.
    if (since == Liveness::distantPast) return true;
    if (since > now) return false;
    return now - since >= gap;
}

}  // namespace

LiveState Liveness::onServer(LiveState state, Time now) {
    state.lastServerAt = now;
    state.failures = 0;
    state.heals = 0;
    state.lastHealAt.reset();
    state.stalledSince.reset();
    state.reportedStill = false;
    return state;
}

LiveState Liveness::onProbe(LiveState state, Time now) {
    state.lastProbeAt = now;
    return state;
}

LiveState Liveness::onProbeFailed(LiveState state, Time now) {
    if (state.failures < INT64_MAX) ++state.failures;
    // Only the first failure sets the start, so later ones do not postpone the long-stall report.
    if (!state.stalledSince) state.stalledSince = now;
    return state;
}

LiveState Liveness::onHeal(LiveState state, Time now) {
    if (state.heals < INT64_MAX) ++state.heals;
    state.lastHealAt = now;
    return state;
}

LiveState Liveness::onHealHung(LiveState state) {
    // Makes the next heal due at once while online and failing; the heal count stays.
    state.lastHealAt = distantPast;
    return state;
}

bool Liveness::probeDue(const LiveState& state, Time now, bool online, bool active) {
    if (!online || !active) return false;
    // Either event restarts the wait: server at 100 s and probe at 120 s make the next probe due
    // at 165 s. With neither, it is due immediately.
    const Time last = std::max(state.lastServerAt.value_or(distantPast), state.lastProbeAt.value_or(distantPast));
    return atLeast(now, last, probeEvery);
}

bool Liveness::isStalled(const LiveState& state, bool online) { return online && state.failures > 0; }

bool Liveness::healDue(const LiveState& state, Time now, bool online) {
    if (!online || state.failures <= 0) return false;
    if (!state.lastHealAt) return true;
    // After one heal the wait is 5 s, after two or more 10 s; the clamp keeps the index inside the
    // table.
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(state.heals, 0, 2));
    return atLeast(now, *state.lastHealAt, healBackoff[index]);
}

bool Liveness::nudgeDue(const LiveState& state, Time now) {
    return !state.lastServerAt || atLeast(now, *state.lastServerAt, nudgeAfter);
}

bool Liveness::stillStalledDue(const LiveState& state, Time now) {
    // No transition here sets reportedStill, so the caller must set it after reporting; onServer
    // clears it.
    return state.stalledSince && !state.reportedStill && state.failures > 0 &&
        atLeast(now, *state.stalledSince, stillStalledAfter);
}

bool Liveness::showsGlyph(const LiveState& state, bool online) {
    return online && state.failures >= glyphAfterFailures;
}

}  // namespace quillmere::core
