#pragma once
// Reordering a flat list of sibling rows by dragging: how fast the list scrolls by itself near its
// edges, which gap the dragged row is over, which neighbours a drop names, how far the row travels
// and the order of the ids once the move is applied.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::core {

namespace ReorderAutoScroll {
// A speed factor from -1 (towards the top) to 1.
double ramp(double fingerY, double top, double bottom, double bumper);
// The change of the scroll offset to apply: `by`, stopped at the bounds, never against its direction.
double step(double from, double by, double min, double max);
}  // namespace ReorderAutoScroll

namespace ReorderPlacement {

struct Anchors {
    std::optional<std::string> after;
    std::optional<std::string> before;
    bool operator==(const Anchors&) const = default;
};

// A closed range [lower, upper] of indices into the ids.
struct ClosedRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const ClosedRange&) const = default;
};

std::int64_t slot(const std::vector<double>& centers, double center);
std::optional<Anchors> anchors(const std::vector<std::string>& siblings, std::int64_t slot, std::int64_t originSlot);
double layoutShift(const std::vector<double>& heights, std::int64_t slot, std::int64_t originSlot);
// The ids once the block moves to the slot; the ids unchanged when the question does not fit them.
std::vector<std::string> expectedOrder(const std::vector<std::string>& ids, const std::vector<std::string>& block,
    const std::vector<ClosedRange>& ranges, std::int64_t slot);

}  // namespace ReorderPlacement

}  // namespace quillmere::core
