#include "core/board/BoardPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace quillmere::core;
using namespace quillmere::core::OutlinePlacement;

namespace {

using Rows = std::vector<OutlineRow>;

Rows outline(std::initializer_list<std::pair<const char*, int>> rows) {
    Rows out;
    for (const auto& [id, depth] : rows) out.push_back(OutlineRow{id, depth});
    return out;
}

// Two pinned tiles (P1 with the piece P1a, P2 in another column), then the list: L1 with L1a, the
// collage C holding the tiles C1 (with the piece C1a) and C2, and L2.
const Rows kRows = outline(
    {{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2}, {"C2", 1}, {"L2", 0}});

RectOf lookup(std::map<std::string, Rect> rects) {
    return [rects = std::move(rects)](std::string_view id) -> std::optional<Rect> {
        auto it = rects.find(std::string(id));
        return it == rects.end() ? std::nullopt : std::optional<Rect>(it->second);
    };
}

const std::map<std::string, Rect> kTiles{
    {"P1", {0, 50, 0, 100}}, {"P2", {0, 50, 200, 300}}, {"C1", {150, 230, 0, 100}}, {"C2", {150, 230, 200, 300}}};
const std::map<std::string, Rect> kRects{{"P1a", {20, 40, 0, 100}}, {"L1", {100, 120, 0, 400}},
    {"L1a", {120, 140, 0, 400}}, {"C", {140, 300, 0, 400}}, {"C1a", {180, 200, 0, 100}}, {"C2", {150, 230, 200, 300}},
    {"L2", {300, 320, 0, 400}}};

BoardPlacement placement(std::string dragged, Point probe) {
    BoardPlacement p;
    p.rows = kRows;
    p.pinnedCount = 2;
    p.draggedID = std::move(dragged);
    p.rectOf = lookup(kRects);
    p.tileOf = lookup(kTiles);
    p.center = probe;
    p.intent = 0;
    p.boundaryY = 60;
    p.collages = {CollageBox{"C", {140, 300, 0, 400}}};
    return p;
}

// A target with the outline fields given and every board field at its default.
BoardTarget target(std::int64_t depth, std::optional<std::string> parent, std::optional<std::string> after,
    std::optional<std::string> before, std::int64_t index, Rows rows, bool changed) {
    BoardTarget t;
    t.depth = depth;
    t.parentID = std::move(parent);
    t.afterID = std::move(after);
    t.beforeID = std::move(before);
    t.index = index;
    t.rows = std::move(rows);
    t.changed = changed;
    return t;
}

// L2 placed first in the pinned section, pinned.
BoardTarget firstPinned() {
    BoardTarget t = target(0, {}, {}, "P1", 0,
        outline({{"L2", 0}, {"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    t.pinned = true;
    t.pinnedCount = 3;
    t.pin = true;
    return t;
}

// L2 in P2 at its end (depth 1).
BoardTarget intoP2() {
    BoardTarget t = target(1, "P2", {}, {}, 3,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L2", 1}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    t.pinnedCount = 2;
    t.inTile = "P2";
    t.base = 1;
    t.lo = 0;
    t.hi = 1;
    t.tileIndex = 3;
    return t;
}

// L2 right after P2, pinned.
BoardTarget afterP2(bool fromTile) {
    BoardTarget t = target(0, {}, "P2", {}, 3,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    t.pinned = true;
    t.pinnedCount = 3;
    t.pin = true;
    t.besideTile = "P2";
    if (fromTile) {
        t.inTile = "P2";
        t.base = 1;
        t.lo = 0;
        t.hi = 1;
        t.tileIndex = 3;
    }
    return t;
}

}  // namespace

TEST(BoardPlacement, PinnedArea) {
    // An area without tile rectangles: first in the area at its base depth, pinned.
    BoardPlacement none = placement("L2", {50, 10});
    none.tileOf = lookup({});
    EXPECT_EQ(boardTarget(none), firstPinned());
    BoardPlacement flagged = none;
    flagged.flagged = true;
    BoardTarget noPin = firstPinned();
    noPin.pin = std::nullopt;
    EXPECT_EQ(boardTarget(flagged), noPin);

    // The 15-point band of a 50-point tile: y 14 is before P1, y 16 is among its pieces.
    BoardTarget beforeP1 = firstPinned();
    beforeP1.besideTile = "P1";
    beforeP1.besideBefore = true;
    EXPECT_EQ(boardTarget(placement("L2", {50, 14})), beforeP1);
    BoardTarget beforePiece = target(1, "P1", {}, "P1a", 1,
        outline({{"P1", 0}, {"L2", 1}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    beforePiece.pinnedCount = 2;
    beforePiece.inTile = "P1";
    beforePiece.base = beforePiece.lo = beforePiece.hi = 1;
    beforePiece.tileIndex = 1;
    EXPECT_EQ(boardTarget(placement("L2", {50, 16})), beforePiece);
    EXPECT_EQ(boardTarget(placement("L2", {50, 25})), beforePiece);  // over the piece, above its middle

    // The bottom band of a tile that is not held and no piece under the finger: after it.
    BoardTarget afterP1 = target(0, {}, "P1", {}, 2,
        outline({{"P1", 0}, {"P1a", 1}, {"L2", 0}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    afterP1.pinned = true;
    afterP1.pinnedCount = 3;
    afterP1.pin = true;
    afterP1.besideTile = "P1";
    EXPECT_EQ(boardTarget(placement("L2", {50, 45})), afterP1);

    // Same column wins; between the columns the far tile is never entered.
    EXPECT_EQ(boardTarget(placement("L2", {250, 25})), intoP2());
    EXPECT_EQ(boardTarget(placement("L2", {150, 25})), afterP1);
    EXPECT_EQ(boardTarget(placement("L2", {150, 5})), beforeP1);

    // A held tile wins inside its box, even over a nearer tile.
    BoardPlacement held = placement("L2", {50, 25});
    held.held = HeldTile{"P2", {0, 60, 0, 400}};
    BoardTarget holding = intoP2();
    holding.hold = true;
    EXPECT_EQ(boardTarget(held), holding);
    held.heldRow = Rect{10, 20, 0, 0};
    EXPECT_EQ(boardTarget(held), afterP2(false));

    // Above the boundary wins over a collage box.
    BoardPlacement both = placement("L2", {50, 14});
    both.collage = "C";
    both.collages = {CollageBox{"C", {0, 400, 0, 400}}};
    EXPECT_EQ(boardTarget(both), beforeP1);

    // A push back to the tile's depth is a drop after the tile.
    BoardPlacement pushed = placement("L2", {250, 25});
    pushed.push = -1;
    EXPECT_EQ(boardTarget(pushed), afterP2(true));
    EXPECT_EQ(repushTarget(pushed, intoP2()), afterP2(true));
    pushed.push = -7;  // cut at lo
    EXPECT_EQ(repushTarget(pushed, intoP2()), afterP2(true));
    pushed.push = 4;  // cut at hi: the same depth, the same target
    EXPECT_EQ(repushTarget(pushed, intoP2()), intoP2());
}

TEST(BoardPlacement, PinFlips) {
    // The pinned P2 dropped into P1: unpinned, and pin false unless flagged false.
    BoardPlacement p = placement("P2", {50, 25});
    BoardTarget into = target(1, "P1", {}, "P1a", 1,
        outline({{"P1", 0}, {"P2", 1}, {"P1a", 1}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 2}, {"C2", 1},
            {"L2", 0}}),
        true);
    into.pinnedCount = 1;
    into.pin = false;
    into.inTile = "P1";
    into.base = into.lo = into.hi = 1;
    into.tileIndex = 1;
    EXPECT_EQ(boardTarget(p), into);
    p.flagged = false;
    into.pin = std::nullopt;
    EXPECT_EQ(boardTarget(p), into);
}

TEST(BoardPlacement, CollagesAndList) {
    // The 22-point band of an 80-point tile in the collage.
    BoardPlacement p = placement("L2", {50, 171});
    p.collage = "C";
    BoardTarget beforeC1 = target(1, "C", {}, "C1", 6,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"L2", 1}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    beforeC1.pinnedCount = 2;
    beforeC1.besideTile = "C1";
    beforeC1.besideBefore = true;
    beforeC1.base = beforeC1.lo = beforeC1.hi = 1;
    EXPECT_EQ(boardTarget(p), beforeC1);
    p.center = {50, 173};
    BoardTarget nearPiece = target(2, "C1", {}, "C1a", 7,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"L2", 2}, {"C1a", 2},
            {"C2", 1}}),
        true);
    nearPiece.pinnedCount = 2;
    nearPiece.inTile = "C1";
    nearPiece.base = nearPiece.lo = nearPiece.hi = 2;
    nearPiece.tileIndex = 7;
    EXPECT_EQ(boardTarget(p), nearPiece);

    // A collage in the pinned section, or a probe outside the collage's box, falls back to the list.
    BoardTarget listed = target(0, {}, "L1", {}, 5,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"L2", 0}, {"C", 0}, {"C1", 1}, {"C1a", 2},
            {"C2", 1}}),
        true);
    listed.pinnedCount = 2;
    BoardPlacement list = placement("L2", {50, 130});
    list.collage = "P1";
    list.collages = {CollageBox{"P1", {0, 400, 0, 400}}};
    EXPECT_EQ(boardTarget(list), listed);
    BoardPlacement outside = placement("L2", {50, 130});
    outside.collage = "C";
    EXPECT_EQ(boardTarget(outside), listed);
    // Moving only the pointer leaves the list slot as it was.
    BoardPlacement pointerOnly = placement("L2", {50, 130});
    pointerOnly.boundaryY = std::nullopt;
    pointerOnly.pointer = Point{900, 900};
    EXPECT_EQ(boardTarget(pointerOnly), listed);
    // A target outside any tile is never changed by a push.
    pointerOnly.push = 3;
    EXPECT_EQ(repushTarget(pointerOnly, listed), listed);
    // Without a boundary the pinned tiles are never targeted.
    BoardPlacement noBoundary = placement("L2", {50, 10});
    noBoundary.boundaryY = std::nullopt;
    EXPECT_FALSE(boardTarget(noBoundary)->pinned);
}

TEST(BoardPlacement, HomeKeepsThePlace) {
    BoardPlacement p = placement("C1a", {50, 190});
    p.collage = "C";
    p.home = Rect{180, 200, 0, 100};
    BoardTarget stay = target(2, "C1", {}, {}, 7, kRows, false);
    stay.pinnedCount = 2;
    stay.inTile = "C1";
    stay.base = 2;
    stay.lo = 1;
    stay.hi = 2;
    stay.tileIndex = 7;
    EXPECT_EQ(boardTarget(p), stay);

    // The push: within the range nothing changes; past lo it is cut and leaves the tile after C1.
    p.push = 5;
    EXPECT_EQ(repushTarget(p, stay), stay);
    p.push = -4;
    BoardTarget out = target(1, "C", "C1", {}, 7,
        outline({{"P1", 0}, {"P1a", 1}, {"P2", 0}, {"L1", 0}, {"L1a", 1}, {"C", 0}, {"C1", 1}, {"C1a", 1}, {"C2", 1},
            {"L2", 0}}),
        true);
    out.pinnedCount = 2;
    out.besideTile = "C1";
    out.inTile = "C1";
    out.base = 2;
    out.lo = 1;
    out.hi = 2;
    out.tileIndex = 7;
    EXPECT_EQ(repushTarget(p, stay), out);
    EXPECT_EQ(boardTarget(p), out);
    EXPECT_EQ(stay.outline().rows, kRows);
    EXPECT_EQ(movePayload(out.outline(), std::string("C1")),
        (MovePayload{true, std::string("C"), std::string("C1"), std::nullopt}));
}

TEST(BoardPlacement, CollagesAndPieceTiles) {
    const std::vector<CollageBox> boxes{{"C", {0, 100, 0, 100}}, {"D", {0, 100, 0, 100}}};
    EXPECT_EQ(collageAt(boxes, {50, 50}, "C"), "D");
    EXPECT_EQ(collageAt(boxes, {100, 100}, "x"), "C");  // edges count as inside
    EXPECT_EQ(collageAt(boxes, {101, 50}, "x"), std::nullopt);
    EXPECT_EQ(collageAt({{"C", {std::nan(""), 100, 0, 100}}}, {50, 50}, "x"), std::nullopt);

    const Rows rows =
        outline({{"P", 0}, {"Pa", 1}, {"Pa1", 2}, {"U", 0}, {"Ua", 1}, {"Ua1", 2}, {"K", 0}, {"Ka", 1}, {"Ka1", 2}});
    const std::vector<std::string> collages{"K"};
    EXPECT_EQ(pieceTile(rows, 1, "Pa1", collages), "P");
    EXPECT_EQ(pieceTile(rows, 1, "Pa", collages), "P");
    EXPECT_EQ(pieceTile(rows, 1, "Ka1", collages), "Ka");
    EXPECT_EQ(pieceTile(rows, 1, "Ka", collages), std::nullopt);
    EXPECT_EQ(pieceTile(rows, 1, "Ua1", collages), std::nullopt);
    EXPECT_EQ(pieceTile(rows, 1, "Ua", collages), std::nullopt);
    EXPECT_EQ(pieceTile(rows, 1, "P", collages), std::nullopt);
    EXPECT_EQ(pieceTile(rows, 1, "U", collages), std::nullopt);
    EXPECT_EQ(pieceTile(rows, 1, "nope", collages), std::nullopt);
}

TEST(BoardPlacement, MalformedInputGivesNoTargetOrAClamp) {
    BoardPlacement p = placement("missing", {0, 0});
    EXPECT_EQ(boardTarget(p), std::nullopt);
    p.draggedID = "L2";
    p.center = {std::nan(""), std::nan("")};
    p.boundaryY = std::nullopt;
    EXPECT_TRUE(boardTarget(p));
    p.tileOf = [](std::string_view) { return std::optional<Rect>(Rect{std::nan(""), 1, 2, 3}); };
    p.boundaryY = 1e300;
    p.pointer = Point{1, 1};
    EXPECT_TRUE(boardTarget(p));
    BoardTarget stale = intoP2();
    stale.tileIndex = 99;
    p.push = 1;
    EXPECT_EQ(repushTarget(p, stale), stale);
    p.rectOf = nullptr;
    p.tileOf = nullptr;
    EXPECT_TRUE(boardTarget(p));
}
