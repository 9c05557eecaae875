#pragma once
// Where a task dragged over the board lands: before or after a tile, among the pieces inside a tile,
// or in the list; whether it becomes pinned; and the depth range a horizontal push may still move it
// through. The view supplies the geometry as two functions and reads the answer; nothing here draws.
#include "core/board/OutlinePlacement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::OutlinePlacement {

inline constexpr double TILE_EDGE = 22;
inline constexpr double TILE_BAND = 0.3;
inline constexpr double COLUMN_MISS = 1e9;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct HeldTile {
    std::string tile;
    Rect box;
    bool operator==(const HeldTile&) const = default;
};

struct CollageBox {
    std::string parent;
    Rect box;
    bool operator==(const CollageBox&) const = default;
};

// The question, built by the view on each pointer move.
struct BoardPlacement {
    std::vector<OutlineRow> rows;
    std::int64_t pinnedCount = 0;
    std::string draggedID;
    RectOf rectOf;  // a list row or a piece on screen
    RectOf tileOf;  // a tile on screen
    Point center;
    std::optional<Point> pointer;
    std::int64_t intent = 0;
    std::optional<double> boundaryY;
    std::optional<HeldTile> held;
    std::optional<Rect> heldRow;
    std::optional<Rect> home;
    std::int64_t push = 0;
    std::optional<bool> flagged;
    std::vector<CollageBox> collages;
    std::optional<std::string> collage;
};

struct BoardTarget {
    std::int64_t slot = -1;
    std::int64_t depth = 0;
    std::optional<std::string> parentID;
    std::optional<std::string> afterID;
    std::optional<std::string> beforeID;
    std::int64_t index = 0;
    std::vector<OutlineRow> rows;
    bool changed = false;
    bool pinned = false;
    std::int64_t pinnedCount = 0;
    bool hold = false;
    std::optional<std::string> besideTile;
    bool besideBefore = false;
    std::optional<std::string> inTile;
    std::int64_t base = 0;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::int64_t tileIndex = -1;
    std::optional<bool> pin;

    OutlineTarget outline() const;
    bool operator==(const BoardTarget&) const = default;
};

std::optional<BoardTarget> boardTarget(const BoardPlacement& p);
// The last target redone when only the push changed; the last target itself when nothing moves.
BoardTarget repushTarget(const BoardPlacement& p, const BoardTarget& last);
std::optional<std::string> collageAt(const std::vector<CollageBox>& collages, Point at, std::string_view draggedID);
std::optional<std::string> pieceTile(const std::vector<OutlineRow>& rows, std::int64_t pinnedCount, std::string_view id,
    const std::vector<std::string>& collages);

}  // namespace quillmere::core::OutlinePlacement
