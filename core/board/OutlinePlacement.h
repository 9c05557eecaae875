#pragma once
// Where a dragged task lands in an outline (one row per task with its nesting depth): between which
// rows, at which depth and under which parent, with the outline as it would look, and the arguments
// of the move a drop sends. The dragged row moves with its whole subtree. Called on every pointer
// move, so the work is done in indices into the rows; an index outside its list gives no target.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::OutlinePlacement {

struct OutlineRow {
    std::string id;
    std::int64_t depth = 0;
    bool operator==(const OutlineRow&) const = default;
};

// Rows [start, end] (inclusive) that a dragged subtree cannot be dropped into.
struct OutlineBlock {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const OutlineBlock&) const = default;
};

struct OutlineTarget {
    std::int64_t slot = -1;  // the gap asked for, after clamping; -1 when asked for by index
    std::int64_t depth = 0;
    std::optional<std::string> parentID;
    std::optional<std::string> afterID;
    std::optional<std::string> beforeID;
    std::int64_t index = 0;  // into the outline without the dragged subtree
    std::vector<OutlineRow> rows;
    bool changed = false;
    bool operator==(const OutlineTarget&) const = default;
};

struct MovePayload {
    bool parentChanged = false;
    std::optional<std::string> parentID;
    std::optional<std::string> afterID;
    std::optional<std::string> beforeID;
    bool operator==(const MovePayload&) const = default;
};

struct RemovedSubtree {
    std::vector<OutlineRow> rest;
    std::vector<OutlineRow> block;
    std::int64_t origin = 0;
    bool operator==(const RemovedSubtree&) const = default;
};

// A rectangle on screen, y growing downwards; a NaN edge counts as no rectangle.
struct Rect {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    bool operator==(const Rect&) const = default;
};

// Half-open range of indices [lower, upper).
struct IndexRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const IndexRange&) const = default;
};

using RectOf = std::function<std::optional<Rect>(std::string_view id)>;

std::optional<RemovedSubtree> removeSubtree(const std::vector<OutlineRow>& rows, std::string_view draggedID);
// At least 1 for a valid index; 0 for an index outside the outline.
std::int64_t subtreeSpan(const std::vector<OutlineRow>& rows, std::int64_t index);
std::vector<OutlineBlock> blocksAt(const std::vector<OutlineRow>& rows, std::int64_t depth);
std::int64_t maxDepth(const std::vector<OutlineRow>& rows);
bool sameOutline(const std::vector<OutlineRow>& a, const std::vector<OutlineRow>& b);
std::int64_t pinnedRowCount(const std::vector<OutlineRow>& rows, std::int64_t n);

std::optional<OutlineTarget> outlineTarget(
    const std::vector<OutlineRow>& rows, std::string_view draggedID, std::int64_t slot, std::int64_t intent);
std::optional<OutlineTarget> outlineTargetAt(const std::vector<OutlineRow>& rows, std::string_view draggedID,
    std::int64_t index, std::int64_t depth, std::optional<IndexRange> region = std::nullopt);

// The vertical middle of each block from its first row's top to its last row's bottom; NaN where a
// rectangle is missing or a block names no row of `rest`.
std::vector<double> blockCenters(
    const std::vector<OutlineRow>& rest, const std::vector<OutlineBlock>& blocks, const RectOf& rectOf);
std::int64_t slotFor(const std::vector<double>& centers, double center);
// Indentation steps of a horizontal travel, flipping only past the half-way mark by more than `slack`.
std::int64_t stepsFor(double dx, double step, std::int64_t prev, double slack);
std::int64_t clampIntent(std::int64_t originDepth, std::int64_t steps, const std::vector<OutlineRow>& rest);
MovePayload movePayload(const OutlineTarget& target, const std::optional<std::string>& currentParent);

}  // namespace quillmere::core::OutlinePlacement
