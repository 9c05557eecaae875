/*
 * Computes the choices and texts of the fold control from its arguments alone, keeping no state.
 * presets, caption and action describe a fold before it is sent; afterwards progress filters out a
 * record that belongs to another request, phaseText words the wait and endText the outcome.
 * progress and phaseText apply the same rules on age and target, so a change to one must be made
 * in the other.
 */
#include "core/orvo/DiscoverFold.h"

#include <algorithm>
#include <limits>

namespace quillmere::core::DiscoverFold {
namespace {

// Slack before the time of the request: a record stamped exactly 5000 ms earlier still counts, one
// stamped 5001 ms earlier is stale.
constexpr double kFreshMs = 5000;

std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool matching(const Progress& record, std::optional<std::int64_t> target) {
    return !record.target || record.target == target;
}

}  // namespace

std::vector<Preset> presets(std::int64_t total) {
    if (total < 6) return {};
    // Half of the total, rounded with halves away from zero (total is positive here).
    const std::int64_t half = std::max<std::int64_t>(1, total / 2 + total % 2);
    // The order decides which label survives a shared count. With a total of 20, Half is 10, so
    // the later 10 is dropped, 25 is too large, and the result is 5, Half, All.
    const Preset candidates[] = {{"All", total}, {"Half", half}, {"25", 25}, {"10", 10}, {"5", 5}};
    std::vector<Preset> kept;
    for (const auto& c : candidates) {
        if (c.label != "All" && c.count >= total) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const Preset& k) { return k.count == c.count; })) continue;
        kept.push_back(c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Preset& a, const Preset& b) { return a.count < b.count; });
    return kept;
}

std::string caption(std::int64_t target, std::int64_t total, const std::optional<Scale>& scale) {
    if (total <= 1) return "Nothing to fold yet";
    if (target >= total) return "Every story on its own";
    // The scale counts only when it was made for this same total. The sign test must precede the
    // cast, which would turn a negative target into a huge index.
    if (scale && scale->total == total && target >= 0 && static_cast<std::uint64_t>(target) < scale->at.size() &&
        scale->at[static_cast<std::size_t>(target)].size() == 2) {
        const std::int64_t rows = scale->at[static_cast<std::size_t>(target)][0];
        const std::int64_t stacks = scale->at[static_cast<std::size_t>(target)][1];
        std::int64_t singles = 0, covered = 0;
        // Rows that are not stacks are single stories: a total of 20 and an entry [8, 3] give 5
        // singles and 15 covered. An overflow falls through to the plain sentence at the end.
        if (!__builtin_sub_overflow(rows, stacks, &singles) && !__builtin_sub_overflow(total, singles, &covered)) {
            if (stacks == 0) return counted(rows, "story", "stories") + " on their own";
            if (singles == 0) return counted(stacks, "stack", "stacks") + " covering " + std::to_string(total);
            return counted(singles, "story", "stories") + " and " + counted(stacks, "stack", "stacks") + " covering " +
                std::to_string(covered);
        }
    }
    return "Fold " + std::to_string(total) + " stories into " + std::to_string(target);
}

ActionButton action(std::int64_t target, std::int64_t total, std::int64_t showing, bool folded) {
    ActionButton button;
    if (target < total)
        button.label = "Fold";
    else if (!folded)
        button.label = "Every story is showing";
    else
        button.label = "Show all " + std::to_string(total);
    // A target equal to what is showing changes nothing, except on a folded list whose target is
    // the total, where the button must stay usable to unfold.
    button.disabled = total < 2 || (target == showing && !(folded && target == total)) || (target >= total && !folded);
    return button;
}

double limit(const std::optional<std::string_view>& phase) {
    if (!phase) return 180;
    if (*phase == "queued") return 1200;
    if (*phase == "themes" || *phase == "writing") return 360;
    if (*phase == "folding") return 120;
    return 180;
}

std::optional<std::string> endText(const Progress& p) {
    if (p.phase == "failed") {
        if (p.reason == "deadline") return "Folding took too long. Your brief is unchanged.";
        return "Couldn\u2019t fold right now. Your brief is unchanged.";
    }
    if (p.phase == "skipped") return "Your brief already fits.";
    // Only a fold that stopped above its target gets a text here: target 5 and reached 8 give
    // "Folded to 8". A fold that met its target gives none.
    if (p.phase == "done" && p.target && p.reached && *p.target < *p.reached)
        return "Folded to " + std::to_string(*p.reached) + ". Nothing else is related enough to stack.";
    return std::nullopt;
}

std::optional<Progress> progress(
    const std::optional<Progress>& record, double since, std::optional<std::int64_t> target) {
    if (!record || record->at < since - kFreshMs) return std::nullopt;
    if (record->target && (!target || *target != *record->target)) return std::nullopt;
    return record;
}

std::string phaseText(
    const std::optional<Progress>& record, double since, bool sent, std::optional<std::int64_t> target) {
    if (!sent) return "Sending to your Mac";
    if (!record) return "Waiting for your Mac";
    const bool fresh = record->at >= since - kFreshMs;
    const bool matches = matching(*record, target);
    // Tested before the general wait below, which would otherwise hide that the Mac is busy with a
    // different target.
    if (fresh && !record->finished() && !matches) return "Your Mac is finishing another fold";
    if (!fresh || !matches || record->finished()) return "Waiting for your Mac";
    const std::string& phase = record->phase;
    if (phase == "queued")
        return record->busy == false ? "Your Mac has it" : "Your Mac is finishing its current update";
    if (phase == "themes") return "Finding what belongs together";
    if (phase == "writing") {
        if (record->total && *record->total >= 1) {
            // A missing done counts as 0 and one above the total is capped, so done 7 with total 5
            // shows as 5 of 5.
            const std::int64_t n = std::min(record->done.value_or(0), *record->total);
            return "Writing summaries, " + std::to_string(n) + " of " + std::to_string(*record->total);
        }
        return "Writing summaries";
    }
    return "Folding";
}

}  // namespace quillmere::core::DiscoverFold
