/*
 * Turns a drag over an outline into a landing place, using indices into a flat list in which a
 * row's subtree is the run of deeper rows after it. outlineTarget and outlineTargetAt take the
 * dragged subtree out through detail::removed, then pass an index and a depth to detail::targetAt,
 * which names the neighbours and writes out the resulting rows. outlineTarget finds its index from
 * a gap between blocks and fits the depth to the rows around it. blockCenters and slotFor yield
 * such a gap, stepsFor and clampIntent such a depth. Nothing is kept between calls.
 */
#include "core/board/OutlinePlacement.h"

#include "core/documents/Saturating.h"
#include "core/board/OutlineView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::core::OutlinePlacement {

namespace {

// Starts a block at each row of depth `d` or less; deeper rows stretch the block before them. A
// deeper row at the very start opens a block too, so the blocks cover the rows without gaps.
// Depths 0, 1, 1, 0 give [0, 2] and [3, 3] for d = 0, but four single rows for d = 1.
template <class Depth> std::vector<OutlineBlock> blocksOf(std::int64_t count, std::int64_t d, Depth&& depth) {
    std::vector<OutlineBlock> blocks;
    for (std::int64_t i = 0; i < count; ++i) {
        if (depth(i) > d && !blocks.empty())
            blocks.back().end = i;
        else
            blocks.push_back(OutlineBlock{i, i});
    }
    return blocks;
}

}  // namespace

namespace detail {

// The view points into `rows`, which must outlive it and stay unchanged meanwhile. If an id occurs
// twice, its first row is taken.
std::optional<RestView> removed(const std::vector<OutlineRow>& rows, std::string_view draggedID) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const OutlineRow& r) { return r.id == draggedID; });
    if (it == rows.end()) return std::nullopt;
    const auto origin = static_cast<std::int64_t>(it - rows.begin());
    return RestView{&rows, origin, subtreeSpan(rows, origin)};
}

// Counts like subtreeSpan but in view indices, so a run can continue across the place where the
// dragged subtree was cut out.
std::int64_t restSpan(const RestView& rest, std::int64_t i) {
    const std::int64_t n = rest.size();
    if (i < 0 || i >= n) return 0;
    const std::int64_t d = rest.depth(i);
    std::int64_t k = i + 1;
    while (k < n && rest.depth(k) > d) ++k;
    return k - i;
}

std::optional<OutlineTarget> targetAt(
    const RestView& rest, std::int64_t index, std::int64_t d, std::optional<IndexRange> region) {
    const std::int64_t n = rest.size();
    index = std::clamp<std::int64_t>(index, 0, n);
    std::int64_t lower = 0, upper = n;
    // The region narrows top-level drops only; at other depths the neighbours are sought in the
    // whole rest.
    if (d == 0 && region) {
        lower = std::clamp<std::int64_t>(region->lower, 0, n);
        upper = std::clamp<std::int64_t>(region->upper, 0, n);
    }
    OutlineTarget t;
    t.slot = -1;
    t.depth = d;
    t.index = index;
    // Walks up from the gap, passing over deeper rows. The nearest row at depth d becomes afterID;
    // the first shallower row is the parent and ends the walk, so a row under another parent is
    // not taken for a sibling. With depths 0, 1, 2 above the gap and d = 1, afterID is the row at
    // depth 1 and the parent the row at depth 0.
    for (std::int64_t i = index - 1; i >= lower; --i) {
        const std::int64_t di = rest.depth(i);
        if (di == d && !t.afterID) t.afterID = rest.at(i).id;
        if (di < d) {
            t.parentID = rest.at(i).id;
            break;
        }
    }
    // The row below the gap is named only when no sibling was found above, so a target has at most
    // one of the two anchors.
    if (index < upper && !t.afterID && rest.depth(index) == d) t.beforeID = rest.at(index).id;

    const auto& rows = *rest.rows;
    // Depths from outside may lie anywhere in 64 bits: the shift is worked out wide and held at the ends.
    const __int128 shift = static_cast<__int128>(d) - rest.draggedDepth();
    t.rows.reserve(rows.size());
    for (std::int64_t i = 0; i < index; ++i) t.rows.push_back(rest.at(i));
    // The whole block moves by one shift and keeps its shape: a row at depth 2 with a child at 3,
    // dropped at depth 0, becomes 0 and 1.
    for (std::int64_t i = rest.origin; i < rest.origin + rest.blockLen; ++i) {
        const OutlineRow& r = rows[static_cast<std::size_t>(i)];
        const __int128 depth = std::clamp<__int128>(
            r.depth + shift, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        t.rows.push_back(OutlineRow{r.id, static_cast<std::int64_t>(depth)});
    }
    for (std::int64_t i = index; i < n; ++i) t.rows.push_back(rest.at(i));
    // Dropping the subtree at its old place and depth rebuilds the input exactly, which leaves
    // `changed` false.
    t.changed = !sameOutline(t.rows, rows);
    return t;
}

}  // namespace detail

// Copies both parts out, for callers that need real lists rather than the view. `origin` is the
// index at which inserting `block` into `rest` restores the input.
std::optional<RemovedSubtree> removeSubtree(const std::vector<OutlineRow>& rows, std::string_view draggedID) {
    const auto rest = detail::removed(rows, draggedID);
    if (!rest) return std::nullopt;
    RemovedSubtree out;
    out.origin = rest->origin;
    const auto begin = rows.begin() + rest->origin;
    out.block.assign(begin, begin + rest->blockLen);
    out.rest.assign(rows.begin(), begin);
    out.rest.insert(out.rest.end(), begin + rest->blockLen, rows.end());
    return out;
}

// Counts the row itself and the deeper rows right after it, stopping at the first row as shallow
// as it. For depths 0, 1, 2, 1, 0 and index 1 the span is 2.
std::int64_t subtreeSpan(const std::vector<OutlineRow>& rows, std::int64_t index) {
    const auto n = static_cast<std::int64_t>(rows.size());
    if (index < 0 || index >= n) return 0;
    const std::int64_t d = rows[static_cast<std::size_t>(index)].depth;
    std::int64_t k = index + 1;
    while (k < n && rows[static_cast<std::size_t>(k)].depth > d) ++k;
    return k - index;
}

// Shares blocksOf with outlineTarget, which numbers its gaps over the outline without the dragged
// subtree. For block numbers to match its slots, pass that reduced outline and the same depth
// here.
std::vector<OutlineBlock> blocksAt(const std::vector<OutlineRow>& rows, std::int64_t depth) {
    return blocksOf(static_cast<std::int64_t>(rows.size()), depth,
        [&](std::int64_t i) { return rows[static_cast<std::size_t>(i)].depth; });
}

std::int64_t maxDepth(const std::vector<OutlineRow>& rows) {
    return rows.empty() ? 0 : std::max_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.depth < b.depth;
    })->depth;
}

bool sameOutline(const std::vector<OutlineRow>& a, const std::vector<OutlineRow>& b) { return a == b; }

// The number of leading rows taken up by the first `n` top-level rows with their subtrees. It is
// the index of the top-level row after them: depths 0, 1, 0, 0 with n = 1 give 2. With no further
// top-level row the whole outline counts.
std::int64_t pinnedRowCount(const std::vector<OutlineRow>& rows, std::int64_t n) {
    // For no pinned rows the result is the index of the first top-level row, or 0 if there is
    // none.
    if (n <= 0) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].depth == 0) return static_cast<std::int64_t>(i);
        return 0;
    }
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].depth != 0) continue;
        if (seen == n) return static_cast<std::int64_t>(i);
        ++seen;
    }
    return static_cast<std::int64_t>(rows.size());
}

std::optional<OutlineTarget> outlineTarget(
    const std::vector<OutlineRow>& rows, std::string_view draggedID, std::int64_t slot, std::int64_t intent) {
    const auto rest = detail::removed(rows, draggedID);
    if (!rest) return std::nullopt;
    const std::int64_t n = rest->size();
    const auto blocks = blocksOf(n, intent, [&](std::int64_t i) { return rest->depth(i); });
    slot = std::clamp<std::int64_t>(slot, 0, static_cast<std::int64_t>(blocks.size()));
    // A slot names the gap before the block of that number; the slot past the last block is the
    // end of the rest.
    const std::int64_t index =
        slot < static_cast<std::int64_t>(blocks.size()) ? blocks[static_cast<std::size_t>(slot)].start : n;
    // One level below the row just above the gap is the deepest place that still has a parent. At
    // the very top only depth 0 is left.
    const std::int64_t upper =
        slot == 0 ? 0 : saturatingAdd(rest->depth(blocks[static_cast<std::size_t>(slot - 1)].end), 1);
    const std::int64_t lower = index < n ? rest->depth(index) : 0;
    // The depth may not be less than that of the row below the gap, or that row would become a
    // child of the dragged subtree. After depths 0, 1, 1 an intent of 5 at the last slot lands at
    // depth 2.
    const std::int64_t depth = std::max(lower, std::min(intent, upper));
    auto target = detail::targetAt(*rest, index, depth, std::nullopt);
    if (target) target->slot = slot;
    return target;
}

// Takes the depth as given, without outlineTarget's fit to the neighbouring rows, so the caller
// chooses one that suits the gap.
std::optional<OutlineTarget> outlineTargetAt(const std::vector<OutlineRow>& rows, std::string_view draggedID,
    std::int64_t index, std::int64_t depth, std::optional<IndexRange> region) {
    const auto rest = detail::removed(rows, draggedID);
    if (!rest) return std::nullopt;
    return detail::targetAt(*rest, index, depth, region);
}

std::vector<double> blockCenters(
    const std::vector<OutlineRow>& rest, const std::vector<OutlineBlock>& blocks, const RectOf& rectOf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto n = static_cast<std::int64_t>(rest.size());
    std::vector<double> out;
    out.reserve(blocks.size());
    for (const OutlineBlock& b : blocks) {
        // A block without a usable position still gets an entry, so that centers[i] keeps
        // belonging to blocks[i]. An empty rectOf is caught here because calling it would throw.
        if (b.start < 0 || b.start >= n || b.end < 0 || b.end >= n || !rectOf) {
            out.push_back(nan);
            continue;
        }
        const auto first = rectOf(rest[static_cast<std::size_t>(b.start)].id);
        if (!first || std::isnan(first->top)) {
            out.push_back(nan);
            continue;
        }
        const auto last = rectOf(rest[static_cast<std::size_t>(b.end)].id);
        out.push_back(last && !std::isnan(last->bottom) ? (first->top + last->bottom) / 2 : nan);
    }
    return out;
}

// Counts the centers strictly above the given one, leaving NaN out: 10, 30, NaN, 50 against 35
// give 2. A center exactly level is not yet passed.
std::int64_t slotFor(const std::vector<double>& centers, double center) {
    return static_cast<std::int64_t>(
        std::count_if(centers.begin(), centers.end(), [&](double c) { return !std::isnan(c) && c < center; }));
}

// `prev` gives the result its hysteresis. With slack 0.1, leaving step 0 for step 1 takes a ratio
// above 0.6, and going back takes one below 0.4, so jitter around 0.5 does not flip it. A ratio
// that is not a number, as from 0 / 0, keeps `prev`.
std::int64_t stepsFor(double dx, double step, std::int64_t prev, double slack) {
    const double r = dx / step;
    if (std::isnan(r) || std::isnan(slack)) return prev;
    // The loops of the rule in closed form, so a huge travel cannot spin; then the rule's own
    // comparisons settle the last step.
    constexpr double kLimit = 9.0e18;
    double n = static_cast<double>(prev);
    if (r > n + 0.5 + slack) n = std::max(n, std::ceil(r - 0.5 - slack));
    if (r < n - 0.5 - slack) n = std::min(n, std::floor(r + 0.5 + slack));
    // Converting a double outside the 64-bit range is undefined, so huge or infinite travel ends
    // here at the nearest limit.
    if (!(n > -kLimit && n < kLimit))
        return n > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    auto k = static_cast<std::int64_t>(n);
    while (r > static_cast<double>(k) + 0.5 + slack && k < std::numeric_limits<std::int64_t>::max()) ++k;
    while (r < static_cast<double>(k) - 0.5 - slack && k > std::numeric_limits<std::int64_t>::min()) --k;
    return k;
}

// Allows at most one level below the deepest remaining row, and no less than 0: origin depth 1
// plus 4 steps over a rest of maximum depth 2 gives 3.
std::int64_t clampIntent(std::int64_t originDepth, std::int64_t steps, const std::vector<OutlineRow>& rest) {
    return std::max<std::int64_t>(std::min(saturatingAdd(originDepth, steps), saturatingAdd(maxDepth(rest), 1)), 0);
}

MovePayload movePayload(const OutlineTarget& target, const std::optional<std::string>& currentParent) {
    MovePayload out;
    out.parentChanged = target.parentID != currentParent;
    out.parentID = target.parentID;
    out.afterID = target.afterID;
    // afterID takes precedence, so the payload never carries both anchors, even for a target that
    // was filled in by hand.
    if (!target.afterID) out.beforeID = target.beforeID;
    return out;
}

}  // namespace quillmere::core::OutlinePlacement
