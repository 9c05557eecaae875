/*
 * Checks the layout arithmetic around the voice player: where the player sits, how high a toast
 * must rise to clear it, and how a horizontal swipe arms, commits and reveals. Everything under
 * test is a pure function of its arguments. The player's decision depends on route, container and
 * obstacles; the toast takes the player's frame as an input; the swipe functions measure a drag
 * against a distance derived from the width.
 */
#include "core/voice/PlayerPlacement.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using P = PlayerPresentation;
using A = PlayerAnchor;
using R = PlayerRoute;

// Sets only what every case needs; composer, quick-add, sheet and keyboard fields keep their
// defaults until a case changes them.
PlayerSlotInput slot(R route, double height, double safeBottom, bool wide) {
    PlayerSlotInput in;
    in.route = route;
    in.containerHeight = height;
    in.safeBottom = safeBottom;
    in.wide = wide;
    return in;
}

TEST(PlayerSlot, Decisions) {
    struct Case {
        const char* name;
        PlayerSlotInput input;
        // Presentation, anchor and distance from the bottom, in that order.
        PlayerSlotDecision decision;
    };
    // Takes the input by value, so a case can change its copy without touching the shared task and
    // board bases.
    auto with = [](PlayerSlotInput in, auto change) {
        change(in);
        return in;
    };
    const auto task = slot(R::task, 800, 34, true);
    const auto board = slot(R::board, 800, 0, true);
    // The base distance is the safe area plus 20: 54 for the task, 20 for the board. An obstacle
    // lifts the player to 10 above its top: 800 - 700 + 10 = 110, and 689.5 gives 120.5, rounded
    // up to 121. At 790 the lift is only 20, so the base of 54 wins. A quick-add field counts only
    // below the middle of the container, so 400 of 800 is ignored.
    const std::vector<Case> cases = {
        {"task composer", with(task, [](auto& i) { i.composerTop = 700; }), {P::card, A::bottom, 110}},
        {"halfway rounds up", with(task, [](auto& i) { i.composerTop = 689.5; }), {P::card, A::bottom, 121}},
        {"composer low keeps the base", with(task, [](auto& i) { i.composerTop = 790; }), {P::card, A::bottom, 54}},
        {"task without composer", task, {P::card, A::bottomTrailing, 54}},
        {"quick-add upper half", with(board, [](auto& i) { i.quickAddTop = 300; }), {P::card, A::bottomTrailing, 20}},
        {"quick-add at half", with(board, [](auto& i) { i.quickAddTop = 400; }), {P::card, A::bottomTrailing, 20}},
        {"quick-add lower half", with(board, [](auto& i) { i.quickAddTop = 650; }), {P::card, A::bottomTrailing, 160}},
        {"composer ignored on the board", with(board, [](auto& i) { i.composerTop = 100; }),
            {P::card, A::bottomTrailing, 20}},
        {"sheet hides, lift kept", with(task, [](auto& i) { i.composerTop = 700, i.sheetPresented = true; }),
            {P::hidden, A::bottom, 110}},
        {"sheet on the board", with(board, [](auto& i) { i.quickAddTop = 650, i.sheetPresented = true; }),
            {P::hidden, A::bottomTrailing, 160}},
        {"other route", slot(R::other, 800, 10, false), {P::hidden, A::bottom, 30}},
        {"keyboard on wide", with(board, [](auto& i) { i.keyboardUp = true; }), {P::card, A::bottomTrailing, 20}},
        {"keyboard on narrow", with(slot(R::board, 800, 0, false), [](auto& i) { i.keyboardUp = true; }),
            {P::collapsed, A::bottom, 20}},
        {"user collapsed", with(board, [](auto& i) { i.userCollapsed = true; }), {P::collapsed, A::bottomTrailing, 20}},
    };
    for (const auto& c : cases) EXPECT_EQ(PlayerSlot::decide(c.input), c.decision) << c.name;
}

TEST(ToastSlot, ClearsThePlayer) {
    ToastSlotInput in;
    in.route = R::board;
    in.width = 1000;
    in.height = 1000;
    EXPECT_EQ(ToastSlot::bottom(in), 20);
    // The toast spans 280 to 720; a player from 740 does not overlap it.
    in.player = ToastSlotInput::Player{900, 740, 980};
    EXPECT_EQ(ToastSlot::bottom(in), 20);
    // Edges that merely touch at 720 do not count as overlap.
    in.player = ToastSlotInput::Player{900, 720, 980};
    EXPECT_EQ(ToastSlot::bottom(in), 20);
    // Now the spans overlap, so the toast rises to 10 above the player's top: 1000 - 900 + 10 =
    // 110.
    in.player = ToastSlotInput::Player{900, 700, 980};
    EXPECT_EQ(ToastSlot::bottom(in), 110);
    // A composer lift above the player's wins.
    in.route = R::task;
    // The player is still set and asks for 110, but the composer asks for 1000 - 800 + 10 = 210,
    // and the larger lift is used.
    in.composerTop = 800;
    EXPECT_EQ(ToastSlot::bottom(in), 210);
    // A player low on the screen never pulls the toast below the base.
    in.composerTop.reset();
    in.safeBottom = 40;
    // This player would ask for only 15, less than the base of 40 + 20.
    in.player = ToastSlotInput::Player{995, 0, 1000};
    EXPECT_EQ(ToastSlot::bottom(in), 60);

    // A narrow container: 276 wide from 12, so a player ending at 12 does not overlap, at 13 does.
    ToastSlotInput narrow;
    narrow.width = 300;
    narrow.height = 600;
    narrow.player = ToastSlotInput::Player{500, 0, 12};
    EXPECT_EQ(ToastSlot::bottom(narrow), 20);
    narrow.player = ToastSlotInput::Player{500, 0, 13};
    EXPECT_EQ(ToastSlot::bottom(narrow), 110);
}

TEST(SwipeToListen, Distances) {
    // At width 500 the distance is 16 percent of the width; the same share would be 32 at width
    // 200 and 160 at 1000, where 56 and 96 apply instead.
    EXPECT_EQ(SwipeToListen::armDistance(200), 56);
    EXPECT_EQ(SwipeToListen::armDistance(500), 80);
    EXPECT_EQ(SwipeToListen::armDistance(1000), 96);
    // Without a width there is nothing to measure against, so progress is zero. Otherwise it is
    // the drag over the arm distance, held between 0 and 1: 40 / 80 = 0.5.
    EXPECT_EQ(SwipeToListen::progress(40, 0), 0);
    EXPECT_EQ(SwipeToListen::progress(-10, 500), 0);
    EXPECT_EQ(SwipeToListen::progress(160, 500), 1);
    EXPECT_EQ(SwipeToListen::progress(40, 500), 0.5);
    EXPECT_TRUE(SwipeToListen::armed(80, 500));
    EXPECT_FALSE(SwipeToListen::armed(79.9, 500));
    EXPECT_FALSE(SwipeToListen::armed(80, 0));
    EXPECT_EQ(SwipeToListen::rubber(0, 64), 0);
    EXPECT_EQ(SwipeToListen::rubber(10, 0), 0);
    // The stretch nears its limit but never reaches it, however long the drag.
    EXPECT_LT(SwipeToListen::rubber(1e9, 64), 64);
}

TEST(SwipeToListen, CommitRule) {
    // The arguments are distance, velocity and width. A drag past the arm distance of 80 still
    // fails if it is moving back at 300 or faster.
    EXPECT_FALSE(SwipeToListen::commits(100, -300, 500));
    EXPECT_TRUE(SwipeToListen::commits(100, -299, 500));
    // A short drag can commit on speed alone, from 350 upwards, provided it has covered at least
    // 24.
    EXPECT_TRUE(SwipeToListen::commits(30, 350, 500));
    EXPECT_FALSE(SwipeToListen::commits(30, 349, 500));
    EXPECT_FALSE(SwipeToListen::commits(23, 1000, 500));
    EXPECT_TRUE(SwipeToListen::commits(24, 350, 500));
    EXPECT_FALSE(SwipeToListen::commits(100, 0, 0));
}

TEST(SwipeToListen, RevealAndGiveWay) {
    EXPECT_EQ(SwipeToListen::reveal(80, 500, false), 80);
    EXPECT_NEAR(SwipeToListen::reveal(144, 500, false), 102.7, 0.05);
    // The reveal follows the finger up to the arm distance of 80, then the extra 64 is damped to
    // about 22.7.
    EXPECT_DOUBLE_EQ(SwipeToListen::reveal(144, 500, false), 80 + 64 * (1 - 1 / 1.55));
    EXPECT_NEAR(SwipeToListen::reveal(36, 500, true), 12.8, 0.05);
    // With the flag set the damping starts at zero, so a drag of 36 shows only about 12.8.
    EXPECT_DOUBLE_EQ(SwipeToListen::reveal(36, 500, true), 36 * (1 - 1 / 1.55));
    EXPECT_EQ(SwipeToListen::reveal(-5, 500, false), 0);
    EXPECT_EQ(SwipeToListen::reveal(50, 0, false), 0);
    EXPECT_EQ(SwipeToListen::giveWay(30), 5);
    EXPECT_EQ(SwipeToListen::giveWay(120), 12);
    EXPECT_EQ(SwipeToListen::giveWay(-5), 0);
}

TEST(SwipeToListen, Target) {
    using SwipeToListen::target;
    // The flags are positional, so keep their order. The first alone forces the reply, as do the
    // second and third together. Otherwise the canvas is chosen if the fourth or fifth is set, or
    // if the sixth is not.
    EXPECT_EQ(target(false, false, false, false, false, true), PlayKind::reply);
    EXPECT_EQ(target(false, false, false, false, true, true), PlayKind::canvas);
    EXPECT_EQ(target(false, false, false, true, false, true), PlayKind::canvas);
    EXPECT_EQ(target(false, false, false, false, false, false), PlayKind::canvas);
    EXPECT_EQ(target(true, false, false, true, true, false), PlayKind::reply);
    EXPECT_EQ(target(false, true, true, true, true, false), PlayKind::reply);
    EXPECT_EQ(target(false, true, false, true, false, false), PlayKind::canvas);
}

}  // namespace
}  // namespace quillmere::core
