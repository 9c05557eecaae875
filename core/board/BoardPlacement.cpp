/*
 * Turns the position of a dragged row into the place it would land: slot, depth, parent and
 * whether it ends up pinned. boardTarget first gathers the shared values with common, whose row
 * indices count the rows left once the dragged one is taken out, then tries the pinned area, the
 * open collage and the plain list in that order. The first two go through tileArea, which chooses
 * a tile and then a spot beside it or within it. Targets within a tile carry their base depth and
 * depth limits, so repushTarget can later change the depth without measuring again.
 */
#include "core/board/BoardPlacement.h"

#include "core/documents/Saturating.h"
#include "core/board/OutlineView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::core::OutlinePlacement {

namespace {

using detail::RestView;

// An unset callback, an unmeasured row and a rectangle with a NaN edge all count as having no
// rectangle, so callers skip the row instead of comparing against NaN.
std::optional<Rect> usable(const RectOf& f, std::string_view id) {
    if (!f) return std::nullopt;
    auto r = f(id);
    if (!r || std::isnan(r->top) || std::isnan(r->bottom) || std::isnan(r->left) || std::isnan(r->right))
        return std::nullopt;
    return r;
}

// Edges are inclusive, so a point on an edge shared by two boxes is in both. A NaN coordinate
// fails every comparison and gives false.
bool contains(const Rect& r, Point p) { return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom; }

// The values every placement of one question starts from.
struct Common {
    // Borrowed from the caller: the placement must outlive this struct.
    const BoardPlacement* p = nullptr;
    RestView rest;
    std::int64_t n = 0;
    std::int64_t draggedDepth = 0;
    bool wasPinned = false;
    std::int64_t c = 0;  // pinned count without the task
    std::int64_t j = 0;  // end of the pinned section in rest
    bool wantPinned = false;
    Point probe;
    std::int64_t pinnedRowsOfRows = 0;

    // Both ranges include j: as an insertion index it is the end of the pinned rows and also the
    // start of the unpinned ones, so an index alone does not tell the section.
    IndexRange section(std::int64_t q) const { return q == 0 ? IndexRange{0, j} : IndexRange{j, n}; }
    const std::string& id(std::int64_t i) const { return rest.at(i).id; }
};

std::optional<Common> common(const BoardPlacement& p) {
    const auto rest = detail::removed(p.rows, p.draggedID);
    if (!rest) return std::nullopt;
    Common c;
    c.p = &p;
    c.rest = *rest;
    c.n = rest->size();
    c.draggedDepth = rest->draggedDepth();
    c.pinnedRowsOfRows = pinnedRowCount(p.rows, p.pinnedCount);
    // Only a top-level row counts as pinned; a child inside a pinned task's subtree does not, so
    // dragging it out leaves the pinned count as it was.
    c.wasPinned = c.draggedDepth == 0 && rest->origin < c.pinnedRowsOfRows;
    c.c = p.pinnedCount - (c.wasPinned ? 1 : 0);
    // pinnedRowCount over the rest, without copying it.
    {
        std::int64_t seen = 0;
        // With rest depths 0, 1, 0 and one pinned task left, the first root is counted, its child
        // skipped, and the second root sets j to 2. If there are no more roots than pinned tasks,
        // j stays n.
        c.j = c.c <= 0 ? 0 : c.n;
        for (std::int64_t i = 0; i < c.n; ++i) {
            if (c.rest.depth(i) != 0) continue;
            if (c.c <= 0) {
                c.j = i;
                break;
            }
            if (seen == c.c) {
                c.j = i;
                break;
            }
            ++seen;
        }
    }
    // An explicit flag beats the section the task came from.
    c.wantPinned = p.flagged.value_or(c.wasPinned);
    c.probe = p.pointer.value_or(p.center);
    return c;
}

// Copies only the fields both kinds of target share; the pin and depth-limit fields keep their
// defaults until the caller sets them.
BoardTarget fromOutline(const OutlineTarget& t) {
    BoardTarget b;
    b.slot = t.slot;
    b.depth = t.depth;
    b.parentID = t.parentID;
    b.afterID = t.afterID;
    b.beforeID = t.beforeID;
    b.index = t.index;
    b.rows = t.rows;
    b.changed = t.changed;
    return b;
}

// Rule 1, with the section range given.
std::optional<BoardTarget> sectionTarget(
    const Common& c, std::int64_t k, std::int64_t d, bool pinned, IndexRange range) {
    const auto t = detail::targetAt(c.rest, k, d, range);
    if (!t) return std::nullopt;
    BoardTarget b = fromOutline(*t);
    b.pinned = pinned;
    b.pinnedCount = pinned ? c.c + 1 : c.c;
    // Crossing the border can leave the row index as it was, so a change of section counts as a
    // change by itself.
    b.changed = t->changed || pinned != c.wasPinned;
    // The pin is set only when the landing section disagrees with the wanted state; otherwise it
    // stays empty.
    if (b.changed && pinned != c.wantPinned) b.pin = pinned;
    // Equal limits leave the depth no room to move.
    b.base = b.lo = b.hi = d;
    return b;
}

// Rule 2.
std::optional<BoardTarget> stayTarget(const Common& c, std::int64_t d) {
    // For depth 0, tileArea calls this only when the task came from the pinned rows, so section(0)
    // and wasPinned agree.
    return sectionTarget(c, c.rest.origin, d, c.wasPinned, c.section(d));
}

struct Tile {
    std::int64_t row = 0;  // rest index
    std::int64_t end = 0;  // end of its subtree in rest (exclusive)
    Rect rect;
};

// Rule 3.
std::optional<BoardTarget> besideTarget(const Common& c, const Tile& tile, std::int64_t b, bool before) {
    // Landing after a tile means after its whole subtree: a tile at row 2 with two descendants has
    // end 5, so the index is 5.
    auto t = sectionTarget(c, before ? tile.row : tile.end, b, b == 0, c.section(b));
    if (!t) return std::nullopt;
    t->besideTile = c.id(tile.row);
    t->besideBefore = before;
    return t;
}

// Rule 4: tile at rest row s; insertion index k (1 to n); base depth beta.
std::optional<BoardTarget> inTileTarget(const Common& c, std::int64_t s, std::int64_t k, std::int64_t beta) {
    if (s < 0 || s >= c.n || k < 1 || k > c.n) return std::nullopt;
    const std::int64_t q = c.rest.depth(s);
    const std::int64_t e = s + detail::restSpan(c.rest, s);
    // Before the tile's end, the task must stay deeper than the tile and no shallower than the row
    // it pushes down, or that row would become its child. At the end it may drop to the tile's own
    // depth.
    const std::int64_t lo = k < e ? std::max(q + 1, c.rest.depth(k)) : q;
    const std::int64_t hi = c.rest.depth(k - 1) + 1;
    const std::int64_t pushed = saturatingAdd(beta, c.p->push);
    // For depths 0, 1, 2 with s 0, k 3 and beta 1, lo is 0 and hi is 3: push 1 gives depth 2, push
    // 5 gives 3 and push -1 gives 0. If the limits ever cross, lo wins.
    const std::int64_t d = std::max(std::min(pushed, hi), lo);
    std::optional<BoardTarget> out;
    // At the tile's own depth the task is no longer inside it but its next sibling, so this takes
    // the same form as landing beside it.
    if (d == q) {
        out = sectionTarget(c, e, q, q == 0, c.section(q));
        if (!out) return std::nullopt;
        out->besideTile = c.id(s);
        out->besideBefore = false;
    } else {
        const auto t = detail::targetAt(c.rest, k, d, c.section(q));
        if (!t) return std::nullopt;
        out = fromOutline(*t);
        out->pinned = false;
        out->pinnedCount = c.c;
        out->changed = t->changed || c.wasPinned;
        // A nested task is not a pinned one, so a wanted pin is switched off as soon as the drop
        // changes something.
        if (c.wantPinned && out->changed) out->pin = false;
    }
    out->inTile = c.id(s);
    // Replaces the fixed limits sectionTarget may have set. The base is kept without the push, so
    // a later push is added to it afresh and not on top of the earlier one.
    out->base = beta;
    out->lo = lo;
    out->hi = hi;
    out->tileIndex = k;
    return out;
}

// Rule 5.
std::optional<BoardTarget> pieceTarget(const Common& c, const Tile& tile, std::int64_t r, const Rect& rect) {
    // The upper half inserts before the piece, the exact middle and below after its subtree. With
    // top 10 and bottom 30, y 19 goes before and y 20 after.
    const std::int64_t k = c.probe.y < (rect.top + rect.bottom) / 2 ? r : r + detail::restSpan(c.rest, r);
    return inTileTarget(c, tile.row, k, c.rest.depth(r));
}

std::optional<BoardTarget> tileArea(const Common& c, std::int64_t a, std::int64_t e, std::int64_t b) {
    const BoardPlacement& p = *c.p;
    const Point probe = c.probe;
    a = std::clamp<std::int64_t>(a, 0, c.n);
    // Clamped second and from a, so the range cannot be reversed.
    e = std::clamp<std::int64_t>(e, a, c.n);
    const std::int64_t origin = c.rest.origin;
    // An origin equal to the end of the pinned area may belong to the first unpinned row, hence
    // the extra test at depth 0.
    const bool fromHere = c.draggedDepth >= b && a <= origin && origin <= e && (b != 0 || origin < c.pinnedRowsOfRows);

    if (p.home && !std::isnan(p.home->top) && contains(*p.home, probe) && fromHere) {
        if (c.draggedDepth == b) return stayTarget(c, b);
        std::int64_t t = 0;
        // The task came from deeper inside a tile: look back for the row at tile depth that
        // encloses it. The loop stops at 1 because row 0 is the default.
        for (std::int64_t i = origin - 1; i >= 1; --i)
            if (c.rest.depth(i) == b) {
                t = i;
                break;
            }
        return inTileTarget(c, t, origin, c.draggedDepth);
    }

    std::vector<Tile> tiles;
    for (std::int64_t i = a; i < e; ++i) {
        if (c.rest.depth(i) != b) continue;
        if (const auto rect = usable(p.tileOf, c.id(i)))
            tiles.push_back(Tile{i, i + detail::restSpan(c.rest, i), *rect});
    }
    // With nothing measured to aim at, the task goes first in the area.
    if (tiles.empty()) return sectionTarget(c, a, b, b == 0, c.section(b));

    const bool inHeld = p.held && contains(p.held->box, probe);
    std::size_t chosen = 0;
    double chosenDx = 0;
    bool chosenHeld = false;
    double best = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Rect& r = tiles[i].rect;
        // The held tile wins outright while the probe is in its box, whatever the distances say.
        if (inHeld && c.id(tiles[i].row) == p.held->tile) {
            chosen = i;
            chosenDx = 0;
            chosenHeld = true;
            break;
        }
        const double dx = probe.x < r.left ? r.left - probe.x : (probe.x > r.right ? probe.x - r.right : 0);
        const double dy = probe.y < r.top ? r.top - probe.y : (probe.y > r.bottom ? probe.y - r.bottom : 0);
        // A tile whose column misses the probe pays an extra fixed cost, so one straight above or
        // below is preferred unless it is much farther away. On a tie the earlier tile stays.
        const double score = dx == 0 ? dy * dy : dx * dx + COLUMN_MISS + dy * dy;
        if (!any || score < best) {
            any = true;
            best = score;
            chosen = i;
            chosenDx = dx;
        }
    }
    const Tile& tile = tiles[chosen];
    const Rect& r = tile.rect;
    const double h = r.bottom - r.top;
    // Heights under 1 are treated as 1, and the band never grows beyond TILE_EDGE on tall tiles.
    const double band = std::min(h >= 1 ? h * TILE_BAND : TILE_BAND, TILE_EDGE);
    const double y = probe.y;

    // Too far to the side to mean the inside of the tile, so the task lands only beside it or
    // stays where it was.
    if (chosenDx > TILE_EDGE) {
        if (y < r.top + band) return besideTarget(c, tile, b, true);
        if (y > r.bottom - band) return besideTarget(c, tile, b, false);
        if (fromHere && c.draggedDepth == b) return stayTarget(c, b);
        return besideTarget(c, tile, b, y < (r.top + r.bottom) / 2);
    }
    if (y < r.top + band) return besideTarget(c, tile, b, true);
    // Only the vertical extent is tested. This comes after the top band but before the bottom one,
    // so a piece reaching into the bottom band still takes the drop.
    for (std::int64_t i = tile.row + 1; i < tile.end; ++i) {
        const auto piece = usable(p.rectOf, c.id(i));
        if (piece && piece->top <= y && y <= piece->bottom) return pieceTarget(c, tile, i, *piece);
    }
    if (!chosenHeld) {
        if (y > r.bottom - band) return besideTarget(c, tile, b, false);
        std::optional<std::int64_t> nearest;
        Rect nearestRect;
        double nearestDistance = 0;
        for (std::int64_t i = tile.row + 1; i < tile.end; ++i) {
            const auto piece = usable(p.rectOf, c.id(i));
            if (!piece) continue;
            const double distance = std::abs((piece->top + piece->bottom) / 2 - y);
            if (!nearest || distance < nearestDistance) {
                nearest = i;
                nearestRect = *piece;
                nearestDistance = distance;
            }
        }
        if (nearest) return pieceTarget(c, tile, *nearest, nearestRect);
        // No piece is measured, so the task becomes the tile's last child, subject to the push.
        return inTileTarget(c, tile.row, tile.end, b + 1);
    }
    // Stays true when no piece is measured; the held row alone then decides.
    bool allAbove = true;
    for (std::int64_t i = tile.row + 1; i < tile.end; ++i)
        if (const auto piece = usable(p.rectOf, c.id(i)); piece && !(piece->bottom < y)) allAbove = false;
    if (p.heldRow && p.heldRow->bottom < y && allAbove) return besideTarget(c, tile, b, false);
    auto t = inTileTarget(c, tile.row, tile.end, b + 1);
    if (t) t->hold = true;
    return t;
}

}  // namespace

// Filled by position, so the order must follow the members of OutlineTarget.
OutlineTarget BoardTarget::outline() const {
    return OutlineTarget{slot, depth, parentID, afterID, beforeID, index, rows, changed};
}

std::optional<BoardTarget> boardTarget(const BoardPlacement& p) {
    const auto c = common(p);
    if (!c) return std::nullopt;
    const Point probe = c->probe;
    if (p.boundaryY && probe.y < *p.boundaryY) return tileArea(*c, 0, c->j, 0);

    if (p.collage) {
        const auto entry = std::find_if(
            p.collages.begin(), p.collages.end(), [&](const CollageBox& b) { return b.parent == *p.collage; });
        if (entry != p.collages.end()) {
            std::optional<std::int64_t> row;
            for (std::int64_t i = 0; i < c->n; ++i)
                if (c->id(i) == *p.collage) {
                    row = i;
                    break;
                }
            // A collage inside the dragged subtree is not found in the rest, and one above j is
            // pinned; both fall through to the list.
            if (row && *row >= c->j && !std::isnan(entry->box.top) && contains(entry->box, probe))
                return tileArea(*c, *row + 1, *row + detail::restSpan(c->rest, *row), c->rest.depth(*row) + 1);
        }
    }

    // The list: the unpinned rows from j on, slotted by the dragged item's centre.
    const std::int64_t count = c->n - c->j;
    // Rows deeper than the intent join the block above them, so the task cannot land between them.
    // Depths 0, 1, 1, 0 give blocks 0-2 and 3-3 at intent 0, but four blocks at intent 1. Indices
    // count from j and the end is inclusive.
    std::vector<OutlineBlock> blocks;
    for (std::int64_t i = 0; i < count; ++i) {
        if (c->rest.depth(c->j + i) > p.intent && !blocks.empty())
            blocks.back().end = i;
        else
            blocks.push_back(OutlineBlock{i, i});
    }
    std::int64_t slot = 0;
    for (const OutlineBlock& b : blocks) {
        const auto first = usable(p.rectOf, c->id(c->j + b.start));
        const auto last = first ? usable(p.rectOf, c->id(c->j + b.end)) : std::nullopt;
        // An unmeasured block is not counted, as if it lay below the dragged item.
        if (!first || !last) continue;
        const double middle = (first->top + last->bottom) / 2;
        if (!std::isnan(middle) && middle < p.center.y) ++slot;
    }
    const auto blockCount = static_cast<std::int64_t>(blocks.size());
    const std::int64_t local = slot < blockCount ? blocks[static_cast<std::size_t>(slot)].start : count;
    const std::int64_t below = local < count ? c->rest.depth(c->j + local) : 0;
    const std::int64_t above = slot == 0 ? 0 : c->rest.depth(c->j + blocks[static_cast<std::size_t>(slot - 1)].end) + 1;
    // At most one deeper than the row above and at least as deep as the row below, which wins if
    // the two conflict.
    const std::int64_t depth = std::max(below, std::min(p.intent, above));
    return sectionTarget(*c, c->j + local, depth, false, IndexRange{c->j, c->n});
}

// The tile index in last counts the rows without the dragged one, so p must describe the same rows
// and dragged task. Whenever no new target can be made, last comes back as it was.
BoardTarget repushTarget(const BoardPlacement& p, const BoardTarget& last) {
    if (!last.inTile) return last;
    const std::int64_t pushed = saturatingAdd(last.base, p.push);
    const std::int64_t d = std::max(std::min(pushed, last.hi), last.lo);
    // A push beyond the limits often gives the same depth, and this returns before the rows are
    // gone through again.
    if (d == last.depth) return last;
    const auto c = common(p);
    if (!c) return last;
    for (std::int64_t i = 0; i < c->n; ++i) {
        if (c->id(i) != *last.inTile) continue;
        if (auto t = inTileTarget(*c, i, last.tileIndex, last.base)) return *t;
        return last;
    }
    return last;
}

std::optional<std::string> collageAt(const std::vector<CollageBox>& collages, Point at, std::string_view draggedID) {
    // The first match wins where boxes overlap. The dragged task's own collage is skipped, since
    // it cannot land inside itself.
    for (const CollageBox& b : collages)
        if (b.parent != draggedID && contains(b.box, at)) return b.parent;
    return std::nullopt;
}

// Under a pinned task the tile is the top-level row; elsewhere it is the depth 1 ancestor, and
// only if the row above that is an open collage. For depths 0, 1, 2, the last row gives row 0 when
// pinned and row 1 in a collage.
std::optional<std::string> pieceTile(const std::vector<OutlineRow>& rows, std::int64_t pinnedCount, std::string_view id,
    const std::vector<std::string>& collages) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const OutlineRow& r) { return r.id == id; });
    if (it == rows.end() || it == rows.begin() || it->depth == 0) return std::nullopt;
    const auto r = static_cast<std::int64_t>(it - rows.begin());
    auto depthAt = [&](std::int64_t i) { return rows[static_cast<std::size_t>(i)].depth; };
    auto nearestBack = [&](std::int64_t from, std::int64_t depth) -> std::optional<std::int64_t> {
        // Row 0 is left out of the search, so callers looking for depth 0 fall back to it
        // themselves.
        for (std::int64_t i = from - 1; i >= 1; --i)
            if (depthAt(i) == depth) return i;
        return std::nullopt;
    };
    if (r < pinnedRowCount(rows, pinnedCount)) return rows[static_cast<std::size_t>(nearestBack(r, 0).value_or(0))].id;
    // A depth 1 row is itself a tile, not a piece of one.
    if (it->depth == 1) return std::nullopt;
    const auto child = nearestBack(r, 1);
    if (!child) return std::nullopt;
    const std::int64_t top = nearestBack(*child, 0).value_or(0);
    const std::string& topId = rows[static_cast<std::size_t>(top)].id;
    if (std::find(collages.begin(), collages.end(), topId) == collages.end()) return std::nullopt;
    return rows[static_cast<std::size_t>(*child)].id;
}

}  // namespace quillmere::core::OutlinePlacement
