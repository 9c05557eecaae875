/*
 * Works out the texts and flags of a run's indicators from stored values and the time passed in.
 * progressOf does the clock arithmetic for both ProgressFace and the running case of FoldRow.
 * StatusHold::step is a small state machine that stores nothing itself: the caller must hand back
 * the returned state, and call again at wakeAt to let a held line go.
 */
#include "core/chat/StatusFaces.h"

#include "core/documents/Saturating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillmere::core {

namespace {

std::string twoDigits(std::int64_t n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", static_cast<int>(n));
    return buffer;
}

// m:ss of whole seconds, any number of minutes; a negative duration reads 0:00.
std::string clockText(std::int64_t ms) {
    // Cuts rather than rounds: 65,900 ms reads 1:05.
    const std::int64_t s = ms < 0 ? 0 : ms / 1000;
    return std::to_string(s / 60) + ":" + twoDigits(s % 60);
}

// "12s", or "2 min 05s" from a minute on.
std::string spokenDuration(std::int64_t ms) {
    const double rounded = std::round(static_cast<double>(ms) / 1000.0);
    // Rounded to the nearest second, but at least 1: 400 ms reads 1s, and 59,600 ms becomes 60 and
    // reads 1 min 00s.
    const std::int64_t s = std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1);
    if (s <= 59) return std::to_string(s) + "s";
    return std::to_string(s / 60) + " min " + twoDigits(s % 60) + "s";
}

struct Progress {
    std::string text;
    std::optional<double> fraction;
    bool over = false;
};

Progress progressOf(std::int64_t start, std::optional<std::int64_t> expectedMs, std::int64_t now) {
    const std::int64_t elapsed = saturatingSub(now, start);
    const std::int64_t expected = expectedMs.value_or(0);
    Progress out;
    std::string suffix;
    // Over starts only past the estimate: with 60,000 expected, 60,000 elapsed reads "1:00 of
    // about 1:00" and 60,001 is longer than usual. A missing estimate counts as 0, which adds
    // neither suffix nor fraction.
    if (expected > 0 && elapsed > expected) {
        suffix = ", longer than usual";
        out.over = true;
    } else if (expected != 0) {
        suffix = " of about " + clockText(expected);
    }
    out.text = clockText(elapsed) + suffix;
    if (expected >= 1)
        out.fraction =
            std::min(static_cast<double>(std::max<std::int64_t>(elapsed, 0)) / static_cast<double>(expected), 1.0);
    return out;
}

}  // namespace

namespace ProgressFace {

Face face(const RunProgress& progress, std::int64_t now) {
    Progress p = progressOf(progress.started_at, progress.expected_ms, now);
    return {std::move(p.text), p.fraction, p.over};
}

}  // namespace ProgressFace

namespace FoldRow {

Face face(std::string_view status, std::optional<std::int64_t> tsStart, std::optional<std::int64_t> durationMs,
    std::optional<std::int64_t> expectedMs, std::optional<bool> foldCut, std::int64_t now) {
    if (status == "running") {
        // Without a start time the clock stands at 0:00.
        Progress p = progressOf(tsStart.value_or(now), expectedMs, now);
        return {"Summarizing earlier messages \u00B7 " + p.text, p.fraction, p.over};
    }
    if (foldCut == true) return {"Summarizing was cut short", std::nullopt, false};
    if (!durationMs || *durationMs < 1) return {"Earlier messages summarized", std::nullopt, false};
    return {"Earlier messages summarized \u00B7 " + spokenDuration(*durationMs), std::nullopt, false};
}

Face face(const ItemDoc& item, std::int64_t now) {
    return face(item.status, item.ts_start, item.duration_ms, item.expected_ms, item.fold_cut, now);
}

}  // namespace FoldRow

ThinkingFace thinkingFace(std::string_view status, std::optional<bool> cutShort, bool settled) {
    if (cutShort == true) return ThinkingFace::stopped;
    if (status == "streaming") return settled ? ThinkingFace::stopped : ThinkingFace::live;
    return ThinkingFace::done;
}

namespace StatusHold {

Output step(const State& state, const std::optional<std::string>& line, const std::optional<std::string>& row,
    bool live, std::int64_t now) {
    const State closed{std::nullopt, false, row, std::nullopt};
    // With the state handed back, closing is true only on the first step after the run stops,
    // since the returned state is no longer open.
    if (!live) return {closed, line, false, state.open, std::nullopt};
    if (line) return {State{line, true, row, std::nullopt}, line, true, false, std::nullopt};
    if (state.open && state.row == row) {
        // The first step without a line records now and later ones reuse it, so repeated calls do
        // not extend the hold. Cleared at 1,000, the line shows through 1,249 with wakeAt 1,250;
        // from then on show is empty but keep stays true.
        const std::int64_t c = state.clearedAt.value_or(now);
        const State held{state.shown, true, row, c};
        if (saturatingSub(now, c) < lineHoldMs) {
            return {held, state.shown, true, false, saturatingAdd(c, lineHoldMs)};
        }
        return {held, std::nullopt, true, false, std::nullopt};
    }
    // Reached when nothing was open or the row changed: the old row's line is dropped at once,
    // without a hold.
    return {closed, std::nullopt, false, false, std::nullopt};
}

}  // namespace StatusHold

}  // namespace quillmere::core
