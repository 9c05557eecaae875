/*
 * Checks how a shell layout and a few flags turn into a posture, mostly by comparing its one-line
 * log text. The small layout builders feed the resolve table, where a failing row prints its
 * expected line. The other tests build a posture by hand to see its log line, or call the static
 * geometry functions directly, with numbers chosen around folds, insets and width limits.
 */
#include "core/tree/OrvoShellPosture.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using P = OrvoShellPosture;
using Edge = P::Edge;

namespace {

// Sets just the three fields that the table varies. Other fields keep their defaults, so a rule
// that reads one of them needs its own setup.
ShellLayout layoutOf(ShellLayout::Kind kind, double width, bool showsBoard) {
    ShellLayout layout;
    layout.kind = kind;
    layout.width = width;
    layout.showsBoard = showsBoard;
    return layout;
}

ShellLayout stack(double width) { return layoutOf(ShellLayout::Kind::stack, width, false); }

TEST(OrvoShellPosture, ResolveTable) {
    struct Row {
        ShellLayout layout;
        bool regular;
        std::optional<Edge> edge;
        double inset;
        bool pushed, keyboard, floats;
        const char* line;
    };
    const ShellLayout wideBoard = layoutOf(ShellLayout::Kind::columns, 1200, true);
    const ShellLayout wideNoBoard = layoutOf(ShellLayout::Kind::columns, 1200, false);
    // Neighbouring rows differ in little, to show which input decides. At 800 wide an inset of 44
    // gives a column and 43.9 does not; with no edge, 600 wide is tall and 599.5 is phone. The
    // first row sets pushed, keyboard and floats together, and the sidebar line does not react.
    const Row rows[] = {
        {wideBoard, true, Edge::leading, 100, true, true, true, "wide titled sidebar"},
        {wideBoard, false, std::nullopt, 0, false, false, false, "wide titled sidebar"},
        {wideNoBoard, true, Edge::leading, 100, false, false, false, "hidden"},
        {stack(800), true, Edge::trailing, 100, true, false, false, "hidden"},
        {stack(800), true, Edge::trailing, 44, false, false, false, "column largetitle column=trailing+actions"},
        {stack(800), true, Edge::leading, 44, false, true, false, "column largetitle column=leading+actions"},
        {stack(800), true, Edge::trailing, 43.9, false, false, false, "tall largetitle pill"},
        {stack(300), true, Edge::trailing, 43.9, false, false, false, "phone titled bar"},
        {stack(800), true, std::nullopt, 100, false, false, false, "tall largetitle pill"},
        {stack(600), true, std::nullopt, 0, false, false, false, "tall largetitle pill"},
        {stack(600), true, std::nullopt, 0, false, true, false, "tall largetitle"},
        {stack(599.5), true, std::nullopt, 0, false, false, false, "phone titled bar"},
        {stack(599.5), true, std::nullopt, 0, false, true, false, "phone titled"},
        {stack(300), false, std::nullopt, 0, false, false, true, "tall largetitle pill"},
        {stack(800), false, std::nullopt, 0, false, false, false, "phone titled bar"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(P::resolve(r.layout, r.regular, r.edge, r.inset, r.pushed, r.keyboard, r.floats).logLine(), r.line)
            << r.line;
    const P column = P::resolve(stack(800), true, Edge::trailing, 44, false, false, false);
    EXPECT_EQ(column.kind, P::Kind::column);
    EXPECT_EQ(column.column, Edge::trailing);
    EXPECT_TRUE(column.columnActions);
    EXPECT_FALSE(column.floatingHeader);
}

TEST(OrvoShellPosture, LogLineOfEveryPiece) {
    P p;
    p.kind = P::Kind::tall;
    p.titledHeader = p.largeTitle = p.floatingHeader = p.bottomBar = p.bottomPill = p.sidebar = true;
    // columnActions keeps its default here, which is why the expected text ends without the
    // +actions suffix seen in the table.
    p.column = Edge::leading;
    EXPECT_EQ(p.logLine(), "tall titled largetitle floating bar pill sidebar column=leading");
}

TEST(OrvoShellPosture, BarAroundFold) {
    using Fold = ShellLayout::Fold;
    // The bar is centred in the wider side of the fold. The right side runs from 420 to 1000, so
    // 580 - 520 leaves 30 at either end and the bar starts at 450.
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::vertical, 400, 420}, 520), (P::Bar{450, 520}));
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::vertical, 600, 620}, 520), (P::Bar{40, 520}));
    EXPECT_EQ(P::bar(300, std::nullopt, 520), (P::Bar{16, 268}));
    // Two margins of 16 do not fit into 20, so the width stops at 0 instead of going negative and
    // the bar sits at the middle, 10.
    EXPECT_EQ(P::bar(20, std::nullopt, 520), (P::Bar{10, 0}));
    // A tie goes to the left side; a horizontal fold or one reaching an edge is not used.
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::vertical, 490, 510}, 100), (P::Bar{195, 100}));
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::horizontal, 400, 420}, 520), (P::Bar{240, 520}));
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::vertical, 0, 420}, 520), (P::Bar{240, 520}));
    EXPECT_EQ(P::bar(1000, Fold{Fold::Axis::vertical, 400, 1000}, 520), (P::Bar{240, 520}));
    EXPECT_DOUBLE_EQ(P::bar(1000, std::nullopt).maxX(), 760);
}

TEST(OrvoShellPosture, SidebarAndColumn) {
    EXPECT_EQ(P::sidebarWidth(1099.5), 76);
    EXPECT_EQ(P::sidebarWidth(1100), 200);
    EXPECT_EQ(P::columnAndContent(Edge::trailing, 800, 0, 320), std::make_pair(P::Bar{480, 320}, P::Bar{0, 480}));
    EXPECT_EQ(P::columnAndContent(Edge::leading, 800, 300, 0), std::make_pair(P::Bar{0, 300}, P::Bar{300, 500}));
    // The inset of the opposite side also comes off the content: 100 - 80 - 80 is below zero, so
    // the width is held at 0.
    EXPECT_EQ(P::columnAndContent(Edge::leading, 100, 80, 80).second, (P::Bar{80, 0}));
}

}  // namespace
