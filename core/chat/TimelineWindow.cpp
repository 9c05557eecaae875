/*
 * Plans how a partly loaded conversation grows backwards and picks the latest usable answer,
 * keeping no state between calls. needsMore and showLoadEarlier read the same Loaded snapshot with
 * mirrored conditions, so while anything remains exactly one of them is true; a change to one
 * needs the matching change in the other. remainingFrom and planBackwardPage share the Cursor
 * convention, and the caller must pass the returned cursor into the next call for the walk to
 * continue.
 */
#include "core/chat/TimelineWindow.h"

#include <algorithm>
#include <limits>

#include "core/documents/Saturating.h"
#include "core/text/TextRules.h"

namespace quillmere::core {

namespace TimelineWindow {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t span(const Loaded& loaded) { return saturatingSub(loaded.newestTs, loaded.oldestTs); }

}  // namespace

bool needsMore(const Loaded& loaded) {
    if (loaded.remaining < 1) return false;
    if (loaded.count >= MAX_VISIBLE) return false;
    if (loaded.count < MIN_VISIBLE) return true;
    // With 60 to 399 items held, loading goes on while fewer than 100 remain or the span is short:
    // 500 remaining at a span of 1,199,999 loads more, at 1,200,000 it stops.
    return loaded.remaining < MIN_HIDE || span(loaded) < RECENT_MS;
}

bool showLoadEarlier(const Loaded& loaded) {
    if (loaded.remaining < 1) return false;
    if (loaded.count >= MAX_VISIBLE) return true;
    if (loaded.count < MIN_VISIBLE) return false;
    return loaded.remaining >= MIN_HIDE && span(loaded) >= RECENT_MS;
}

std::string loadEarlierLabel(std::int64_t remaining) {
    // The number is capped at one page but the plural follows the uncapped count: 1 gives "Load 1
    // earlier message", 1500 gives "Load 200 earlier messages".
    std::string out = "Load " + grouped(std::min(remaining, PAGE_ITEMS)) + " earlier message";
    if (remaining != 1) out += "s";
    return out;
}

std::string grouped(std::int64_t n) {
    // The magnitude as unsigned, so the lowest 64-bit value has one too.
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one before the
        // 2 and one before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::int64_t remainingFrom(const std::vector<RunMeta>& runs, const Cursor& cursor) {
    if (cursor.runIdx < 0) return 0;
    const auto size = static_cast<std::int64_t>(runs.size());
    const std::int64_t whole = std::min(cursor.runIdx, size);
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < whole; ++i) sum = saturatingAdd(sum, std::max<std::int64_t>(runs[i].itemCount, 0));
    // The cursor's own run adds only the items below its floor: counts 10, 20, 30 with cursor (2,
    // 6) give 10 + 20 + 5 = 35.
    if (cursor.runIdx < size && cursor.seqFloor > 1) sum = saturatingAdd(sum, cursor.seqFloor - 1);
    return sum;
}

// Counts 10, 20, 30 with cursor (2, 6) and want 30 take [1, 6) of run 2, [1, 21) of run 1 and [6,
// 11) of run 0, and leave cursor (0, 6).
BackwardPage planBackwardPage(const std::vector<RunMeta>& runs, const Cursor& cursor, std::int64_t want) {
    BackwardPage out{{}, cursor};
    if (want < 1 || cursor.runIdx < 0) return out;
    const auto size = static_cast<std::int64_t>(runs.size());
    std::int64_t r = cursor.runIdx;
    std::int64_t f = cursor.seqFloor;
    if (r >= size) {
        r = size;
        f = 1;
    }
    std::vector<Fetch> reversed;  // newest first while walking; turned around at the end
    auto finish = [&](std::int64_t runIdx, std::int64_t floor) {
        out.fetches.assign(reversed.rbegin(), reversed.rend());
        out.cursor = Cursor{runIdx, floor};
        return out;
    };
    while (true) {
        while (f > 1) {
            const std::int64_t take = std::min(f - 1, want);
            reversed.push_back(Fetch{runs[static_cast<std::size_t>(r)].id, SeqPage{f - take, f}});
            want -= take;
            f -= take;
            if (want < 1) return finish(r, f);
        }
        // The oldest run is used up, so fewer items than wanted may be returned; this also ends
        // the walk for an empty run list before anything is indexed.
        if (r == 0) return finish(0, f);
        r -= 1;
        // A count of 2^63 - 1 would put the floor past the 64-bit range; such a run is read as one
        // item shorter.
        f = std::min<std::int64_t>(std::max<std::int64_t>(runs[static_cast<std::size_t>(r)].itemCount, 0), kMax - 1) +
            1;
    }
}

}  // namespace TimelineWindow

namespace LatestReply {

std::optional<std::size_t> pickIndex(const std::vector<ReplyCandidate>& candidates) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ReplyCandidate& c = candidates[i];
        // An absent role or status compares unequal to the text, so such an item is skipped,
        // whereas an absent retracted flag on the next line counts as not retracted.
        if (c.kind != "message" || c.role != "assistant" || c.status != "complete") continue;
        if (c.retracted == true) continue;
        if (!c.text || text::trimmedWhitespace(*c.text).empty()) continue;
        // The strict comparison keeps the earlier candidate when two share a seq; the list itself
        // need not be sorted.
        if (!best || c.seq > candidates[*best].seq) best = i;
    }
    return best;
}

std::optional<ReplyCandidate> pick(const std::vector<ReplyCandidate>& candidates) {
    if (auto i = pickIndex(candidates)) return candidates[*i];
    return std::nullopt;
}

}  // namespace LatestReply

}  // namespace quillmere::core
