/*
 * The peek is a state machine without a clock or timer of its own: the caller passes in the time
 * and the last state, keeps the returned state, and calls step again when wakeIn runs out or an
 * input changes. In step, S is the state before the call and r the one being built.
 */
#include "core/chat/PeekPresenter.h"

#include <algorithm>

namespace quillmere::core::PeekPresenter {

namespace {

// Tolerance in seconds for rounding and slightly early timers: 1.1995 seconds on screen passes for
// the 1.2 minimum.
constexpr double slack = 0.001;

}  // namespace

PeekStep step(const PeekState& S, const std::optional<std::string>& phase, const std::optional<std::string>& revision,
    double dwell, double now, bool dismiss) {
    using namespace PeekTiming;
    PeekState r = S;
    // Stamped before any branch, so the dwell counts from the latest revision even if it came
    // while the peek was hidden.
    if (revision != S.revision) {
        r.revision = revision;
        r.revisionAt = now;
    }
    const double revisionAt = r.revisionAt;

    auto hide = [&](const std::optional<std::string>& dismissedPhase) {
        r.visible = false;
        r.phase = std::nullopt;
        r.dismissed = dismissedPhase;
        r.pending = std::nullopt;
        r.hiddenAt = now;
    };

    if (!phase) {
        // Forgetting the dismissal lets the same phase show again when it returns after a pause.
        r.dismissed = std::nullopt;
        r.pending = std::nullopt;
        if (!S.visible) {
            r.phase = std::nullopt;
            return {r, std::nullopt};
        }
        if (now - S.shownAt >= minOnScreen - slack) {
            hide(std::nullopt);
            return {r, std::nullopt};
        }
        return {r, minOnScreen - (now - S.shownAt)};
    }

    if (S.visible && dismiss) {
        hide(phase);
        return {r, std::nullopt};
    }

    if (!S.visible) {
        if (phase == S.dismissed) {
            r.pending = std::nullopt;
            return {r, std::nullopt};
        }
        if (S.pending != phase) {
            r.pending = phase;
            r.pendingAt = now;
        }
        // Both waits must pass. Hidden at 10.0 with a phase pending since 10.1, settling ends at
        // 10.32 but the gap at 10.6, so a call at 10.1 waits 0.5.
        const double wait = std::max(r.pendingAt + settle - now, S.hiddenAt + minGap - now);
        if (wait <= slack) {
            r.visible = true;
            r.phase = phase;
            r.pending = std::nullopt;
            r.shownAt = now;
            r.movedAt = now;
            r.episode = S.episode + 1;
            // A dwell that is not positive hides at the first chance, which is after minOnScreen;
            // waking then keeps every wake time above zero.
            return {r, dwell > 0 ? dwell : minOnScreen};
        }
        return {r, wait};
    }

    // Visible, not dismissed by the user now.
    if (phase != S.dismissed) {
        if (phase != S.phase) {
            r.phase = phase;
            // Only movedAt restarts, which guards taps; shownAt stays, so changing phases do not
            // extend the minimum time on screen.
            r.movedAt = now;
        }
        if (now - revisionAt < dwell - slack) return {r, dwell - (now - revisionAt)};
    }
    if (now - S.shownAt < minOnScreen - slack) {
        // The dwell is over but the minimum time is not. Marking the phase dismissed makes the
        // next step skip the dwell test, so a new revision cannot prolong the peek, while a
        // different phase still can.
        r.dismissed = phase;
        return {r, minOnScreen - (now - S.shownAt)};
    }
    hide(phase);
    return {r, std::nullopt};
}

PeekState opened(const PeekState& state, const std::optional<std::string>& phase,
    const std::optional<std::string>& revision, double now) {
    PeekState r = state;
    r.visible = false;
    r.phase = std::nullopt;
    // Opening counts as dismissing the current phase, so it does not peek again until the phase
    // changes or ends.
    r.dismissed = phase;
    r.pending = std::nullopt;
    r.revision = revision;
    r.revisionAt = now;
    return r;
}

bool acceptsOpen(const PeekState& state, double now) {
    return state.visible && now - state.movedAt >= PeekTiming::tapGuard - slack;
}

}  // namespace quillmere::core::PeekPresenter
