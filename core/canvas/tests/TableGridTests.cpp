/*
 * Checks how TableGrid places cells with column and row spans, and what it reports when they do
 * not fit. Rows of spans go into the constructor. The tests then read back the width, the cells
 * kept, the messages and, through mapOf, the slot map that shows which cell holds each position.
 * Written-out tables fix exact placements and wording, while seeded random grids check only rules
 * that hold for whatever input they draw.
 */
#include "core/canvas/TableGrid.h"
#include "core/canvas/tests/TableGridMap.h"

#include <gtest/gtest.h>

#include <limits>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using Rows = std::vector<std::vector<TableGrid::Spans>>;
using Map = std::vector<std::vector<std::int64_t>>;

TEST(TableGrid, Placement) {
    struct Case {
        const char* name;
        // Each pair is colspan, then rowspan.
        Rows rows;
        std::int64_t width;
        // Entries are positions in the grid's list of placed cells, and -1 marks an empty slot. A
        // refused cell gets no number, so in "invalid cell" the second cell written is number 0.
        Map map;
        std::vector<std::string> problems;
    };
    const std::string fill = ": add or remove cells so every row fills the table";
    // Messages are compared in order: those about single cells come first, then those about rows
    // that fall short. In the last case the 2 by 2 cell meets the tall one at column 2 in both row
    // 2 and row 3, yet the message is expected once, and the third row's cell moves on to column
    // 3.
    const std::vector<Case> cases = {
        {"no rows", {}, 0, {}, {}},
        {"empty rows", {{}, {}}, 0, {{}, {}}, {}},
        {"two by two", {{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}, 2, {{0, 1}, {2, 3}}, {}},
        {"a row span pushes the next row's cell right", {{{1, 2}, {1, 1}}, {{1, 1}}}, 2, {{0, 1}, {0, 2}}, {}},
        {"spans of both kinds", {{{1, 2}, {2, 1}}, {{2, 1}}}, 3, {{0, 1, 1}, {0, 2, 2}}, {}},
        {"short row", {{{2, 1}}, {{1, 1}}}, 2, {{0, 0}, {1, -1}},
            {"row 2 covers 1 of 2 columns (its own cells cover 1)" + fill}},
        {"short first row", {{{1, 2}, {1, 1}}, {{1, 1}, {1, 1}}}, 3, {{0, 1, -1}, {0, 2, 3}},
            {"row 1 covers 2 of 3 columns (its own cells cover 2)" + fill}},
        {"short row with spans from above", {{{1, 2}, {1, 1}, {1, 1}}, {{1, 1}}}, 3, {{0, 1, 2}, {0, 3, -1}},
            {"row 2 covers 2 of 3 columns (its own cells cover 1, spans from above cover 1)" + fill}},
        {"overlap", {{{1, 1}, {1, 2}}, {{2, 1}}}, 2, {{0, 1}, {2, 1}},
            {"row 2, cell 1 overlaps row 1, cell 2 at column 2"}},
        {"row span past the last row", {{{1, 3}}, {{1, 1}}}, 2, {{0, -1}, {0, 1}},
            {"row 1, cell 1: rowspan 3 runs past the last row (the table has 2)",
                "row 1 covers 1 of 2 columns (its own cells cover 1)" + fill}},
        {"invalid cell", {{{0, 1}, {1, 1}}}, 1, {{0}},
            {"row 1, cell 1: colspan and rowspan must be whole numbers of 1 or more"}},
        {"invalid cells leave empty slots", {{{-1, 1}}, {{1, 1}}, {{-1, 1}}}, 1, {{-1}, {0}, {-1}},
            {"row 1, cell 1: colspan and rowspan must be whole numbers of 1 or more",
                "row 3, cell 1: colspan and rowspan must be whole numbers of 1 or more",
                "row 1 covers 0 of 1 columns (its own cells cover 1)" + fill,
                "row 3 covers 0 of 1 columns (its own cells cover 1)" + fill}},
        {"a message met twice is listed once", {{{1, 1}, {1, 3}}, {{2, 2}}, {{1, 1}}}, 3,
            {{0, 1, -1}, {2, 1, -1}, {2, 1, 3}},
            {"row 2, cell 1 overlaps row 1, cell 2 at column 2",
                "row 1 covers 2 of 3 columns (its own cells cover 2)" + fill,
                "row 2 covers 2 of 3 columns (its own cells cover 2)" + fill}},
    };
    for (const auto& c : cases) {
        const TableGrid g(c.rows);
        EXPECT_EQ(g.width, c.width) << c.name;
        EXPECT_EQ(g.height, static_cast<std::int64_t>(c.rows.size())) << c.name;
        EXPECT_EQ(mapOf(g), c.map) << c.name;
        EXPECT_EQ(g.problems, c.problems) << c.name;
        // A grid is sound exactly when it has no messages, even if it has no rows.
        EXPECT_EQ(g.isSound(), c.problems.empty()) << c.name;
    }
}

// Overlaps are reported once per overlapped column, for the first overlap met there (row by row, left to
// right): a wide cell in every row under a tall one gives one message for each column they share, not
// one for every row.
TEST(TableGrid, EachOverlappedColumnIsReportedOnce) {
    constexpr std::int64_t h = 50;
    Rows rows(h, std::vector<TableGrid::Spans>{{4, 1}});
    // The tall cell holds columns 2 to 4 in all 50 rows. Column 1 stays free below the first row,
    // so each wide cell starts there and runs into it: 49 rows by 3 columns are 147 clashes,
    // reduced to three messages.
    rows[0] = {{1, 1}, {3, h}};
    const TableGrid g(rows);
    EXPECT_EQ(g.width, 4);
    EXPECT_EQ(g.problems,
        (std::vector<std::string>{"row 2, cell 1 overlaps row 1, cell 2 at column 2",
            "row 2, cell 1 overlaps row 1, cell 2 at column 3", "row 2, cell 1 overlaps row 1, cell 2 at column 4"}));
    // The tall cell keeps the slots it took; each wide cell keeps only its first column.
    for (std::int64_t r = 1; r < h; ++r) EXPECT_EQ(g.mapRow(r), (std::vector<std::int64_t>{r + 1, 1, 1, 1})) << r;

    // A later overlap at a column already reported is not listed again; one at a new column is.
    const TableGrid later(Rows{{{1, 1}, {1, 3}, {1, 3}}, {{2, 1}}, {{3, 1}}});
    EXPECT_EQ(later.problems,
        (std::vector<std::string>{
            "row 2, cell 1 overlaps row 1, cell 2 at column 2", "row 3, cell 1 overlaps row 1, cell 3 at column 3"}));
}

TEST(TableGrid, Lookups) {
    const TableGrid g(Rows{{{0, 1}, {1, 1}}});
    ASSERT_EQ(g.cells.size(), 1u);
    // A cell's fields are row, index in its written row, first column, colspan and rowspan. The
    // refused cell before this one takes no column but still counts in the index, so index is 1
    // while the column is 0.
    EXPECT_EQ(g.cells[0], (TableGrid::Cell{0, 1, 0, 1, 1}));
    // Lookup by row and written index finds nothing for a refused cell, whereas cellAt takes a row
    // and a column.
    EXPECT_EQ(g.cell(0, 0), std::nullopt);
    EXPECT_EQ(g.cell(0, 1), g.cells[0]);
    const TableGrid two(Rows{{{1, 1}, {1, 1}}, {{1, 1}}});
    // Rows and columns outside the grid give nullopt, as an empty slot does.
    EXPECT_EQ(two.cellAt(5, 0), std::nullopt);
    EXPECT_EQ(two.cellAt(0, -1), std::nullopt);
    EXPECT_EQ(two.cellAt(1, 1), std::nullopt);  // an empty slot
    EXPECT_EQ(two.cellAt(0, 1), (TableGrid::Cell{0, 1, 1, 1, 1}));
    EXPECT_EQ(two.cellAt(1, 0), (TableGrid::Cell{1, 0, 0, 1, 1}));
}

TEST(TableGrid, HugeSpansStopAtTheColumnCap) {
    const std::string invalid = "row 1, cell 2: colspan and rowspan must be whole numbers of 1 or more";
    // The first cell fills columns 0 to 998. The second, far wider than the cap, is refused rather
    // than cut, so the third lands on column 999, the last one allowed. Its rowspan is kept as
    // written although the table has one row.
    const TableGrid g(Rows{{{999, 1}, {1000000000, 1}, {1, 1'000'000'000'000}}});
    EXPECT_EQ(g.width, 1000);
    ASSERT_EQ(g.cells.size(), 2u);
    EXPECT_EQ(g.cells[1], (TableGrid::Cell{0, 2, 999, 1, 1'000'000'000'000}));
    ASSERT_EQ(g.problems.size(), 2u);
    EXPECT_EQ(g.problems[0], invalid);
    EXPECT_EQ(g.problems[1], "row 1, cell 3: rowspan 1000000000000 runs past the last row (the table has 1)");
    // Spans that sum past the 64-bit range in the coverage message saturate instead of wrapping.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Both huge cells are refused and cover nothing, but their written spans still enter the "own
    // cells cover" figure, where adding them would overflow.
    const TableGrid h(Rows{{{2, 1}}, {{big, 1}, {big, 1}}});
    ASSERT_EQ(h.problems.size(), 3u);
    EXPECT_EQ(h.problems[2],
        "row 2 covers 0 of 2 columns (its own cells cover " + std::to_string(big) +
            "): add or remove cells so every row fills the table");
}

TEST(TableGrid, RandomGridsKeepTheirInvariants) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> span(-2, 50), rowsOf(0, 8), cellsOf(0, 6);
    for (int round = 0; round < 400; ++round) {
        Rows rows(rowsOf(rng));
        for (auto& r : rows) {
            r.resize(cellsOf(rng));
            // The remainder keeps the sign of its left side, so rowspans run from -2 to 3. Zero
            // and negative spans of both kinds are therefore drawn along with valid ones.
            for (auto& s : r) s = {span(rng), span(rng) % 4};
        }
        const TableGrid g(rows);
        const Map map = mapOf(g);
        ASSERT_EQ(map.size(), rows.size());
        for (const auto& row : map) {
            // The row length is compared only when the grid has a column at all.
            if (g.width > 0) {
                ASSERT_EQ(static_cast<std::int64_t>(row.size()), g.width);
            }
            for (std::int64_t e : row)
                ASSERT_TRUE(e == -1 || (e >= 0 && e < static_cast<std::int64_t>(g.cells.size())));
        }
        const std::set<std::string> distinct(g.problems.begin(), g.problems.end());
        ASSERT_EQ(distinct.size(), g.problems.size());
        for (const auto& c : g.cells) {
            // Looking a placed cell up by its written position must lead back to that same cell,
            // also when refused cells stand before it in the row.
            ASSERT_EQ(g.cell(c.row, c.index), c);
            ASSERT_GE(c.colspan, 1);
            ASSERT_GE(c.rowspan, 1);
        }
    }
}

}  // namespace
}  // namespace quillmere::core
