/*
 * Checks two layout resolvers: one places the scene, card, subject and close button of a stage,
 * the other divides a window between board and task. Both work from the window size and an
 * optional fold, and the stage also takes insets and a right-to-left flag. The tests read fields
 * and log lines of the returned values, with many sizes set on or just beside a limit. A fold has
 * to lie near the middle to move the panes, but how near differs between the two resolvers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tree/ShellLayout.h"
#include "core/tree/TreeStage.h"

using namespace quillmere::core;

namespace {

using Rect = TreeStage::Rect;
using Fold = ShellLayout::Fold;

}  // namespace

TEST(TreeStage, PhonePortrait) {
    // The insets put 47 at the top and 34 at the bottom. The card is 390 - 2 * 16 = 358 wide and
    // ends at 844 - 34 = 810. The close point lies 34 in from the right edge and 34 below the top
    // inset, at 356, 81.
    const auto s = TreeStage::resolve(390, 844, {47, 0, 34, 0}, std::nullopt, false);
    EXPECT_EQ(s.logLine(),
        "arrangement=immersive shape=portrait scene=0,0,390x844 card=bottomCenter:16,600,358x210 close=356,81");
    EXPECT_EQ(s.card, (Rect{16, 600, 358, 210}));
    EXPECT_DOUBLE_EQ(s.subject.x, 0.5);
    EXPECT_NEAR(s.subject.y, 0.391, 5e-4);
    // The clear values are shares of the scene height: (47 + 56) / 844 = 0.1220 at the top, and
    // the 244 below the card's top edge plus 8, over 844, at the bottom.
    EXPECT_NEAR(s.clearTop, 0.1220, 5e-5);
    EXPECT_NEAR(s.clearBottom, 0.2986, 5e-5);
    EXPECT_EQ(s.clearTrailing, 0);
}

TEST(TreeStage, PhoneLandscapeBothDirections) {
    const TreeStage::Insets safe{0, 47, 21, 47};
    const auto ltr = TreeStage::resolve(844, 390, safe, std::nullopt, false);
    EXPECT_EQ(ltr.shape, TreeStage::Shape::landscape);
    EXPECT_EQ(ltr.cardPlacement, TreeStage::CardPlacement::bottomTrailing);
    EXPECT_EQ(ltr.card, (Rect{466, 68, 315, 301}));
    // The card and what lies beyond it take 844 - 466 = 378, a share of 0.4479. The subject is
    // centred in the rest: (1 - 0.4479) / 2 = 0.2761.
    EXPECT_NEAR(ltr.clearTrailing, 0.4479, 5e-5);
    EXPECT_NEAR(ltr.subject.x, 0.2761, 5e-5);
    EXPECT_DOUBLE_EQ(ltr.subject.y, 0.52);
    EXPECT_EQ(ltr.close, (TreeStage::Point{763, 34}));
    const auto rtl = TreeStage::resolve(844, 390, safe, std::nullopt, true);
    // Right to left mirrors the placement: the card starts at 47 + 16 = 63, and the subject moves
    // to 1 - 0.2761 = 0.7239.
    EXPECT_EQ(rtl.card.x, 63);
    EXPECT_NEAR(rtl.subject.x, 0.7239, 5e-5);
    EXPECT_EQ(rtl.close.x, 81);
}

TEST(TreeStage, BookAndSeated) {
    const Fold vertical(Fold::Axis::vertical, 880, 920);
    const auto ltr = TreeStage::resolve(1800, 1200, {}, vertical, false);
    EXPECT_EQ(ltr.arrangement, TreeStage::Arrangement::book);
    EXPECT_EQ(ltr.cardPlacement, TreeStage::CardPlacement::page);
    EXPECT_EQ(ltr.scene, (Rect{0, 0, 880, 1200}));
    // The card keeps 16 from the fold and from the outer edge: it starts at 920 + 16 = 936 and is
    // 1800 - 16 - 936 = 848 wide.
    EXPECT_EQ(ltr.card, (Rect{936, 72, 848, 1112}));
    const auto rtl = TreeStage::resolve(1800, 1200, {}, vertical, true);
    EXPECT_EQ(rtl.scene, (Rect{920, 0, 880, 1200}));
    EXPECT_EQ(rtl.card.x, 16);
    EXPECT_EQ(rtl.card.width, 848);

    const auto seated = TreeStage::resolve(1000, 1400, {}, Fold(Fold::Axis::horizontal, 680, 720), false);
    EXPECT_EQ(seated.arrangement, TreeStage::Arrangement::seated);
    EXPECT_EQ(seated.shape, TreeStage::Shape::seated);
    EXPECT_EQ(seated.scene, (Rect{0, 0, 1000, 680}));
    EXPECT_EQ(seated.card, (Rect{16, 736, 968, 648}));
    // The share is taken of the scene above the fold, not of the whole window: 56 / 680 = 0.0824.
    EXPECT_NEAR(seated.clearTop, 0.0824, 5e-5);

    // A hinge outside the middle half is ignored.
    EXPECT_EQ(TreeStage::resolve(1800, 1200, {}, Fold(Fold::Axis::vertical, 450, 470), false).arrangement,
        TreeStage::Arrangement::immersive);
    // The middle half of 1800 runs from 450 to 1350. This fold ends on the upper bound and the one
    // before starts on the lower, and touching a bound already counts as outside.
    EXPECT_EQ(TreeStage::resolve(1800, 1200, {}, Fold(Fold::Axis::vertical, 1300, 1350), false).arrangement,
        TreeStage::Arrangement::immersive);
}

TEST(TreeStage, ShapeBoundaries) {
    struct Case {
        double w, h;
        TreeStage::Shape shape;
    };
    // The ratio of width to height separates 1.25 as landscape, 0.9 as square and 0.8 as portrait.
    // The limit of 360 makes a tall window narrow, but the last case is far below it and stays
    // landscape because its ratio is 4.
    for (const Case& c : {Case{500, 400, TreeStage::Shape::landscape}, Case{400, 500, TreeStage::Shape::portrait},
             Case{450, 500, TreeStage::Shape::square}, Case{359.9, 800, TreeStage::Shape::narrow},
             Case{360, 800, TreeStage::Shape::portrait}, Case{2, 0.5, TreeStage::Shape::landscape}}) {
        EXPECT_EQ(TreeStage::resolve(c.w, c.h, {}, std::nullopt, false).shape, c.shape) << c.w << "x" << c.h;
    }
    // The width is capped: 2000 less the two margins would give 1968.
    EXPECT_EQ(TreeStage::resolve(2000, 3000, {}, std::nullopt, false).card.width, 480);
    const auto a = TreeStage::resolve(390, 844, {47, 0, 34, 0}, std::nullopt, false);
    auto b = a;
    b.clearBottom = 0.9;
    // Equality leaves clearBottom out, so code that must notice a change in it has to compare that
    // field itself.
    EXPECT_EQ(a, b);
    EXPECT_EQ(TreeStage::shapeFromString("book"), TreeStage::Shape::book);
    EXPECT_FALSE(TreeStage::arrangementFromString("Book"));
    // Lengths that are not finite log as 0.
    const auto wild = TreeStage::resolve(std::numeric_limits<double>::infinity(), 100, {}, std::nullopt, false);
    EXPECT_EQ(wild.logLine().find("inf"), std::string::npos);
}

TEST(ShellLayout, ColumnsAndStack) {
    EXPECT_EQ(ShellLayout::resolve(840, 900, true, true, false, std::nullopt).kind, ShellLayout::Kind::columns);
    EXPECT_EQ(ShellLayout::resolve(839.9, 900, true, true, false, std::nullopt).kind, ShellLayout::Kind::stack);
    const auto compact = ShellLayout::resolve(1200, 900, false, true, true, std::nullopt);
    EXPECT_FALSE(compact.canSplit);
    EXPECT_FALSE(compact.offersSplit);

    const auto wide = ShellLayout::resolve(1200, 900, true, true, false, std::nullopt);
    EXPECT_EQ(wide.boardWidth, 420);
    EXPECT_EQ(wide.taskWidth, 780);
    EXPECT_FALSE(wide.canSplit);
    // With the fifth argument set, the board stays beside the task if 800 is left for it. Here
    // 1200 - 420 = 780 is too little, so the board goes aside and the task takes the full width;
    // at 1220 exactly 800 remains.
    const auto aside = ShellLayout::resolve(1200, 900, true, true, true, std::nullopt);
    EXPECT_FALSE(aside.showsBoard);
    EXPECT_EQ(aside.boardAsideWidth, 420);
    EXPECT_EQ(aside.taskWidth, 1200);
    EXPECT_TRUE(aside.canSplit);
    EXPECT_EQ(aside.splitChatWidth(), 420);

    const auto fits = ShellLayout::resolve(1220, 900, true, true, true, std::nullopt);
    EXPECT_TRUE(fits.showsBoard);
    EXPECT_EQ(fits.taskWidth, 800);
    EXPECT_TRUE(fits.canSplit);
    // The chat takes half of the task width, up to 420: 800 gives 400, while 1200 above is held at
    // 420.
    EXPECT_EQ(fits.splitChatWidth(), 400);

    const auto even = ShellLayout::resolve(999, 900, true, true, false, std::nullopt);
    // Half of 999 is 499.5, so the board gets the rounded 500 and the task the remaining 499. The
    // dead band reaches 11 to either side of that edge.
    EXPECT_EQ(even.boardWidth, 500);
    EXPECT_EQ(even.taskWidth, 499);
    EXPECT_EQ(even.dropDeadBand(), (ShellLayout::Band{489, 511}));
    EXPECT_FALSE(wide.dropDeadBand());
}

TEST(ShellLayout, Folds) {
    const Fold hinge(Fold::Axis::vertical, 500, 520);
    const auto l = ShellLayout::resolve(1100, 900, true, true, false, hinge);
    // The fold lies in the middle third of 1100, so the board ends where it starts and the task
    // gets what follows it: 1100 - 520 = 580.
    EXPECT_EQ(l.boardWidth, 500);
    EXPECT_EQ(l.gutter, 20);
    EXPECT_EQ(l.taskWidth, 580);
    EXPECT_EQ(l.dropDeadBand(), (ShellLayout::Band{500, 520}));
    EXPECT_EQ(l.logLine(),
        "kind=columns width=1100 board=shown boardWidth=500 task=580 split=offered "
        "fold=vertical:500-520 gutter=20");

    const Fold reversed(Fold::Axis::vertical, 520, 500);
    // The constructor puts reversed ends in order, so width() does not turn negative.
    EXPECT_EQ(reversed.start, 500);
    EXPECT_EQ(reversed.end, 520);
    EXPECT_EQ(reversed.width(), 20);
    EXPECT_EQ(reversed.middle(), 510);

    // Outside the middle third: ignored for the columns, still the dead band.
    const auto outside = ShellLayout::resolve(1200, 900, true, true, false, Fold(Fold::Axis::vertical, 300, 320));
    EXPECT_EQ(outside.boardWidth, 420);
    EXPECT_EQ(outside.gutter, 0);
    EXPECT_EQ(outside.dropDeadBand(), (ShellLayout::Band{300, 320}));

    const auto flat = ShellLayout::resolve(1200, 900, true, true, false, Fold(Fold::Axis::horizontal, 400, 420));
    EXPECT_TRUE(flat.seated());
    EXPECT_EQ(flat.boardWidth, 420);
    EXPECT_FALSE(ShellLayout::resolve(1200, 900, true, true, false, std::nullopt).seated());

    // The page's split follows the hinge when it lies in the page's middle half.
    const auto page = ShellLayout::resolve(900, 900, true, true, true, Fold(Fold::Axis::vertical, 440, 460));
    // The middle half of a page 900 wide runs from 225 to 675. The first column therefore ends at
    // the fold's start, 440, and the fold's 20 become the gutter.
    EXPECT_EQ(page.splitColumns(0, 900), (ShellLayout::SplitColumns{440, 20}));
}

TEST(ShellLayout, PhoneLogLine) {
    EXPECT_EQ(ShellLayout::phone.logLine(), "kind=stack width=402 board=hidden boardWidth=0 task=402 split=no");
    EXPECT_EQ(ShellLayout::kindFromString("columns"), ShellLayout::Kind::columns);
    EXPECT_FALSE(ShellLayout::Fold::axisFromString("Vertical"));
    auto l = ShellLayout::phone;
    // The log drops the fraction, since rounding would print 403. The change is made on a copy,
    // which leaves the shared phone layout as it was.
    l.width = 402.9;
    EXPECT_NE(l.logLine().find("width=402 "), std::string::npos);
}
