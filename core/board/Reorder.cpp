/*
 * Turns drag geometry into scroll steps, gaps and a new id order, from the arguments alone with no
 * state kept. A slot is a gap: 0 lies before the first row, n after the last. slot() counts one
 * from row centers; the functions after it use a slot to index siblings, heights or ranges, so
 * those lists must share one row order.
 */
#include "core/board/Reorder.h"

#include <algorithm>
#include <cmath>

namespace quillmere::core {

double ReorderAutoScroll::ramp(double fingerY, double top, double bottom, double bumper) {
    // The negated tests also send a NaN bumper or bound to 0, and zones that would meet are
    // refused.
    if (!(bumper > 0) || !(2 * bumper < bottom - top)) return 0;
    if (fingerY < top + bumper) {
        const double t = (top + bumper - fingerY) / bumper;
        return t >= 1 ? -1 : -t;
    }
    if (fingerY > bottom - bumper) return std::min((fingerY - (bottom - bumper)) / bumper, 1.0);
    return 0;
}

double ReorderAutoScroll::step(double from, double by, double min, double max) {
    if (min > max || by == 0) return 0;
    const double t = std::min(std::max(from + by, min), max);
    const double d = t - from;
    // From -50 with min 0 and by 5, d is 50 and the step stays 5. From 120 with max 100, d is -20,
    // against the direction, so the step is 0.
    if (by > 0) {
        const double out = std::min(d, by);
        return out < 0 ? 0 : out;
    }
    const double out = std::max(d, by);
    return out >= 0 ? 0 : out;
}

std::int64_t ReorderPlacement::slot(const std::vector<double>& centers, double center) {
    // The strict comparison leaves an equal center after the gap: 10, 30, 50 against 30 give slot
    // 1.
    return static_cast<std::int64_t>(
        std::count_if(centers.begin(), centers.end(), [&](double c) { return !std::isnan(c) && c < center; }));
}

std::optional<ReorderPlacement::Anchors> ReorderPlacement::anchors(
    const std::vector<std::string>& siblings, std::int64_t slot, std::int64_t originSlot) {
    const auto n = static_cast<std::int64_t>(siblings.size());
    if (slot == originSlot || slot < 0 || slot > n) return std::nullopt;
    if (slot > 0) return Anchors{siblings[static_cast<std::size_t>(slot - 1)], std::nullopt};
    if (n > 0) return Anchors{std::nullopt, siblings.front()};
    return std::nullopt;
}

double ReorderPlacement::layoutShift(const std::vector<double>& heights, std::int64_t slot, std::int64_t originSlot) {
    if (slot == originSlot) return 0;
    const auto n = static_cast<std::int64_t>(heights.size());
    const std::int64_t from = std::clamp<std::int64_t>(std::min(slot, originSlot), 0, n);
    const std::int64_t to = std::clamp<std::int64_t>(std::max(slot, originSlot), 0, n);
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i) sum += heights[static_cast<std::size_t>(i)];
    return originSlot < slot ? sum : -sum;
}

std::vector<std::string> ReorderPlacement::expectedOrder(const std::vector<std::string>& ids,
    const std::vector<std::string>& block, const std::vector<ClosedRange>& ranges, std::int64_t slot) {
    if (block.empty() || ids.empty()) return ids;
    const auto first = std::find(ids.begin(), ids.end(), block.front());
    if (first == ids.end()) return ids;
    const auto i = static_cast<std::int64_t>(first - ids.begin());
    const auto size = static_cast<std::int64_t>(ids.size());
    const auto length = static_cast<std::int64_t>(block.size());
    if (size - i < length || !std::equal(block.begin(), block.end(), first)) return ids;
    const auto count = static_cast<std::int64_t>(ranges.size());
    if (ranges.empty() || slot < 0 || slot > count) return ids;
    // A bound that names no index of `ids` says nothing about where the block goes.
    const std::int64_t bound = slot < count ? ranges[static_cast<std::size_t>(slot)].lower : ranges.back().upper;
    if (bound < 0 || bound >= size) return ids;
    // After the last range there is no lower bound to insert before, so the block goes one past
    // its upper.
    std::int64_t h = slot < count ? bound : bound + 1;
    std::vector<std::string> out;
    out.reserve(ids.size());
    out.insert(out.end(), ids.begin(), first);
    out.insert(out.end(), first + length, ids.end());
    // h still counts the block. Moving b in a b c d to h 3 first leaves a c d, so h becomes 2 and
    // the result is a c b d.
    if (i < h) h -= length;
    if (h < 0 || h > static_cast<std::int64_t>(out.size())) return ids;
    out.insert(out.begin() + h, block.begin(), block.end());
    return out;
}

}  // namespace quillmere::core
