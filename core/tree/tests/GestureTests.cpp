/*
 * Exercises the arithmetic behind board dragging, swiping and windowing, the limit on layout
 * scrolls, and the camera's control placement and rotation gate. Most checks come in pairs on both
 * sides of a threshold, so a changed comparison or constant shows up. The budget and gate tests
 * depend on call order, since each call changes what the next one answers.
 */
#include <gtest/gtest.h>

#include "core/tree/BoardGestures.h"
#include "core/tree/CameraChrome.h"
#include "core/tree/ScrollBudget.h"

using namespace quillmere::core;

namespace {

// Fills in just the id, parent and depth, the fields these tests vary.
BoardRow row(std::string id, std::int64_t depth, std::optional<std::string> parent = std::nullopt) {
    BoardRow r;
    r.task.id = std::move(id);
    r.task.parent_id = std::move(parent);
    r.depth = depth;
    return r;
}

}  // namespace

TEST(BoardReorder, BlocksAndBands) {
    const std::vector<BoardRow> rows{
        row("r0", 0), row("r1", 1, "r0"), row("r2", 2, "r1"), row("r3", 1, "r0"), row("r4", 0)};
    // A block is the row and the deeper rows directly after it, ending at the first row of its own
    // depth or less: r1 takes r2 and stops at r3. An index outside the list gives an empty block.
    EXPECT_EQ(BoardReorder::block(0, rows), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
    EXPECT_EQ(BoardReorder::block(1, rows), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(BoardReorder::block(2, rows), (std::vector<std::string>{"r2"}));
    EXPECT_EQ(BoardReorder::block(4, rows), (std::vector<std::string>{"r4"}));
    EXPECT_TRUE(BoardReorder::block(5, rows).empty());
    EXPECT_TRUE(BoardReorder::block(-1, rows).empty());
    // Depth and parent id together name the band, so r1 and r3 share one; a root has nothing after
    // the bar.
    EXPECT_EQ(BoardReorder::band(rows[1]), "1|r0");
    EXPECT_EQ(BoardReorder::band(rows[0]), "0|");
}

TEST(BoardSwipe, FollowsAndCommits) {
    EXPECT_EQ(BoardSwipe::offset(100, 100), 100);
    // Past the width the drag meets resistance: 48 extra points move it by about 17, and even a
    // huge drag stays under 48 extra.
    EXPECT_NEAR(BoardSwipe::offset(148, 100), 117.03, 0.005);
    EXPECT_LT(BoardSwipe::offset(1e9, 100), 148);
    EXPECT_EQ(BoardSwipe::offset(-5, 100), 0);
    // Beyond a third of the width the swipe commits unless it is thrown back at 300 or more. At
    // exactly a third it needs a forward speed of 350.
    EXPECT_TRUE(BoardSwipe::commits(50, -299, 100));
    EXPECT_FALSE(BoardSwipe::commits(50, -300, 100));
    EXPECT_FALSE(BoardSwipe::commits(100.0 / 3, 349, 100));
    EXPECT_TRUE(BoardSwipe::commits(100.0 / 3, 350, 100));
    EXPECT_FALSE(BoardSwipe::commits(20, 1000, 100));  // a flick needs 24 points
    EXPECT_FALSE(BoardSwipe::commits(50, 0, 0));
    EXPECT_NEAR(BoardSwipe::chatFade(100.0 / 3, 100), 0.5, 1e-12);
    EXPECT_EQ(BoardSwipe::chatFade(100.0 * 2 / 3, 100), 0);
    // The board starts a third of its width to the left, -30 of 90, and arrives at 0 when the
    // swipe is complete.
    EXPECT_NEAR(BoardSwipe::boardOffset(0, 90), -30, 1e-12);
    EXPECT_EQ(BoardSwipe::boardOffset(90, 90), 0);
    EXPECT_EQ(BoardSwipe::progress(-1, 10), 0);
}

TEST(BoardWindow, CutsWholeCards) {
    std::vector<BoardRow> rows;
    for (int card = 0; card < 5; ++card) {
        const std::string id = "c" + std::to_string(card);
        rows.push_back(row(id, 0));
        rows.push_back(row(id + "a", 1, id));
        rows.push_back(row(id + "b", 1, id));
    }
    const auto two = BoardWindow::cut(rows, 2);
    EXPECT_EQ(two.rows.size(), 6u);
    // Hidden counts cards, not rows: two of five cards keep 2 * 3 = 6 rows and hide 3. A limit of
    // 0 hides all cards, while -1 cuts nothing.
    EXPECT_EQ(two.hidden, 3);
    EXPECT_TRUE(BoardWindow::cut(rows, 0).rows.empty());
    EXPECT_EQ(BoardWindow::cut(rows, 0).hidden, 5);
    EXPECT_EQ(BoardWindow::cut(rows, 5), (BoardWindow::Cut{rows, 0}));
    EXPECT_EQ(BoardWindow::cut(rows, -1), (BoardWindow::Cut{rows, 0}));

    // The calls after this one each change a single argument, and each change alone must stop the
    // growth.
    EXPECT_TRUE(BoardWindow::shouldGrow(0, 100, 250, 1, false));
    EXPECT_FALSE(BoardWindow::shouldGrow(0, 100, 400, 1, false));
    EXPECT_FALSE(BoardWindow::shouldGrow(0, 100, 250, 0, false));
    EXPECT_FALSE(BoardWindow::shouldGrow(0, 100, 250, 1, true));
    EXPECT_FALSE(BoardWindow::shouldGrow(0, 0, 250, 1, false));
    EXPECT_EQ(BottomEdge::adjustment(34, 0, false), -10);
    EXPECT_EQ(BottomEdge::adjustment(34, 0, true), 0);
}

TEST(LayoutScrollBudget, GrantsPerTurnAndWindow) {
    using Answer = LayoutScrollBudget::Answer;
    // Two grants per turn, three per window, and a window of length 1.
    LayoutScrollBudget budget(2, 3, 1);
    EXPECT_EQ(budget.ask(0), Answer::now);
    EXPECT_EQ(budget.ask(0.1), Answer::now);
    // The turn's two grants are used up, but the window has room, so the answer is to wait and not
    // to stop.
    EXPECT_EQ(budget.ask(0.2), Answer::nextTurn);
    budget.turnEnded();
    EXPECT_EQ(budget.ask(0.3), Answer::now);
    // This turn has a grant left, yet 0, 0.1 and 0.3 fill the window.
    EXPECT_EQ(budget.ask(0.4), Answer::stop);
    EXPECT_EQ(budget.granted, (std::vector<double>{0, 0.1, 0.3}));
    budget.turnEnded();
    EXPECT_EQ(budget.ask(1.0), Answer::now);  // the grant at 0 is exactly a window ago
    EXPECT_EQ(budget.granted, (std::vector<double>{0.1, 0.3, 1.0}));

    // With no room in the window the answer is stop even in a fresh turn; with no room per turn it
    // is to wait, and nothing is recorded.
    LayoutScrollBudget closed(5, 0, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(closed.ask(i), Answer::stop);
    LayoutScrollBudget waiting(0, 5, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waiting.ask(i), Answer::nextTurn);
    EXPECT_TRUE(waiting.granted.empty());

    // With reduced motion the close must start exactly when the fade ends.
    EXPECT_EQ(DepartureSpec::reducedClose.delayMs,
        DepartureSpec::reducedFade.delayMs + DepartureSpec::reducedFade.durationMs);
    EXPECT_EQ(DepartureSpec::tileScale, 0.92);
}

TEST(CameraChrome, PlacementAndGate) {
    using namespace CameraChrome;
    // A square window puts the controls at the bottom however the device is turned; in the wide
    // one below, the turn picks the side and unknown counts as trailing.
    for (Turn t :
        {Turn::portrait, Turn::portraitUpsideDown, Turn::landscapeLeft, Turn::landscapeRight, Turn::unknown}) {
        EXPECT_EQ(placement(100, 100, t), Placement::bottom);
    }
    EXPECT_EQ(placement(200, 100, Turn::landscapeRight), Placement::trailing);
    EXPECT_EQ(placement(200, 100, Turn::landscapeLeft), Placement::leading);
    EXPECT_EQ(placement(200, 100, Turn::unknown), Placement::trailing);

    // The gate answers true once, on the call that completes the pair of layer and device,
    // whichever comes first. Repeated calls before or after that give false, so wiring done on
    // true happens a single time.
    CameraRotationGate gate;
    EXPECT_FALSE(gate.layerReady());
    EXPECT_FALSE(gate.layerReady());
    EXPECT_FALSE(gate.wired);
    EXPECT_TRUE(gate.deviceReady());
    EXPECT_FALSE(gate.deviceReady());
    EXPECT_FALSE(gate.layerReady());
    CameraRotationGate other;
    EXPECT_FALSE(other.deviceReady());
    EXPECT_TRUE(other.layerReady());
}
