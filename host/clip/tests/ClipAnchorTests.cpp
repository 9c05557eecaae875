// Where a clip panel is hung, over two screens with panels and docks, in Qt's downward coordinates.
#include "host/clip/ClipAnchor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quillmere::host {
namespace {

using ClipAnchor::Anchor;
using ClipAnchor::Screen;

// Left: 1920 × 1080 with a 32-point top bar. Right: 1280 × 1024 with a 40-point dock at the bottom.
const std::vector<Screen> kScreens = {
    {QRectF(0, 0, 1920, 1080), QRectF(0, 32, 1920, 1048)},
    {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 984)},
};

// place picks a screen by the cursor, then derives an unrounded anchor and a rounded origin from
// it. On the left screen the centre is 960 and the top 199.68, so a 600-point panel starts at 960
// − 300 = 660 and 200.
TEST(ClipAnchor, PlacesThePanelOnTheScreenUnderTheCursor) {
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        // An index into screens, consulted only when the cursor lies on none of them; without it
        // the first screen is used.
        std::optional<std::size_t> primary;
        QPointF cursor;
        QSizeF size;
        // Written as topY, then centerX, the reverse of the x, y order in origin.
        Anchor anchor;
        // The floor moves only the origin: the 900-point panel sits at y 64 while its anchor keeps
        // 157.44. Nothing holds the top on the screen, so 1080 − 20 − 1200 gives −140.
        QPointF origin;
    };
    // 16 % of the visible height below its top: 32 + 0.16 × 1048 = 199.68 and 0.16 × 984 = 157.44.
    const std::vector<Case> cases = {
        {"left screen", kScreens, 0, {100, 100}, {600, 400}, {199.68, 960}, {660, 200}},
        {"right screen", kScreens, 0, {2500, 500}, {600, 400}, {157.44, 2560}, {2260, 157}},
        {"the right edge belongs to the next screen", kScreens, 0, {1920, 10}, {600, 400}, {157.44, 2560}, {2260, 157}},
        // 984 − 20 − 900 = 64: the bottom stays 20 points above the dock.
        {"too tall for the room below", kScreens, 0, {2500, 500}, {600, 900}, {157.44, 2560}, {2260, 64}},
        {"taller than the screen", kScreens, 0, {10, 10}, {600, 1200}, {199.68, 960}, {660, -140}},
        {"cursor off every screen: the primary", kScreens, 1, {-50, -50}, {600, 400}, {157.44, 2560}, {2260, 157}},
        {"no primary either: the first", kScreens, std::nullopt, {-50, -50}, {600, 400}, {199.68, 960}, {660, 200}},
        // 960 − 300.5 = 659.5 rounds up; −640 − 300.5 = −940.5 rounds away from zero.
        {"a half point rounds away from zero", kScreens, 0, {5, 5}, {601, 400}, {199.68, 960}, {660, 200}},
        {"left of the origin", {{QRectF(-1280, 0, 1280, 1000), QRectF(-1280, 0, 1280, 1000)}}, 0, {-5, 5}, {601, 100},
            {160, -640}, {-941, 160}},
    };
    for (const Case& c : cases) {
        const auto placed = ClipAnchor::place(c.screens, c.primary, c.cursor, c.size);
        // The lines below dereference the result, so a missing placement has to end the test here.
        ASSERT_TRUE(placed) << c.name;
        // 0.16 × 1048 has no exact binary value, hence the tolerance; the origin is already whole
        // points.
        EXPECT_NEAR(placed->anchor.topY, c.anchor.topY, 1e-9) << c.name;
        EXPECT_NEAR(placed->anchor.centerX, c.anchor.centerX, 1e-9) << c.name;
        EXPECT_EQ(placed->origin, c.origin) << c.name;
    }
    EXPECT_FALSE(ClipAnchor::place({}, std::nullopt, {0, 0}, {600, 400})) << "no screen, no placement";
}

// reanchor rounds the wanted origin first and then compares. With y at 200.5 the distance to 200
// is 0.5 and the panel stays; measured from the raw 199.68 it would be 0.82 and the panel would
// move.
TEST(ClipAnchor, AResizedPanelKeepsItsTopEdgeAndCentre) {
    struct Case {
        const char* name;
        Anchor anchor;
        QPointF origin;
        QSizeF size;
        // Empty when the panel may stay where it is, which is the case up to and including half a
        // point of difference on both axes.
        std::optional<QPointF> moved;
    };
    // The same anchors that place returns for the two screens above; their tops round to 200 and
    // 157.
    const Anchor left{199.68, 960};
    const Anchor right{157.44, 2560};
    const std::vector<Case> cases = {
        {"taller: the top stays, it grows downward", left, {660, 200}, {600, 520}, std::nullopt},
        {"wider: recentred", left, {660, 200}, {640, 400}, QPointF(640, 200)},
        // First placed at 64 by the floor; the next resize hangs it from 157.44 again.
        {"no floor after the first anchoring", right, {2260, 64}, {600, 400}, QPointF(2260, 157)},
        {"grown past the dock: still hung from the top", right, {2260, 157}, {600, 900}, std::nullopt},
        {"0.4 points off: no move", left, {660.4, 200}, {600, 400}, std::nullopt},
        {"exactly half a point off: no move", left, {660, 200.5}, {600, 400}, std::nullopt},
        {"0.6 points off: moved", left, {660.6, 200}, {600, 400}, QPointF(660, 200)},
        {"0.6 points off in y: moved", left, {660, 199.4}, {600, 400}, QPointF(660, 200)},
    };
    for (const Case& c : cases) EXPECT_EQ(ClipAnchor::reanchor(c.anchor, c.origin, c.size), c.moved) << c.name;
}

}  // namespace
}  // namespace quillmere::host
