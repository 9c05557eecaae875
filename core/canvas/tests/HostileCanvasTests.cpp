// Canvas tables built to hurt: overlapping spans cost the grid's size, not its size times every
// span, and a pasted row of bars does not become millions of cells.
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/TableGrid.h"
#include "core/canvas/tests/TableGridMap.h"
#include "core/documents/WorkSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <variant>

namespace quillmere::core {
namespace {

// Row r holds (H - r, 1) and (r + 1, H): every row's second cell spans to the bottom over the cells
// of the rows below.
std::vector<std::vector<TableGrid::Spans>> crossed(std::int64_t h) {
    std::vector<std::vector<TableGrid::Spans>> rows;
    for (std::int64_t r = 0; r < h; ++r) rows.push_back({{h - r, 1}, {r + 1, h}});
    return rows;
}

TEST(HostileCanvasTables, OverlapProblemsStayWithinTheGrid) {
    // Every row's second span runs to the bottom over the rows below: each overlapped column is one
    // problem, so the list holds at most one overlap message per column.
    for (const std::int64_t h : {50, 200}) {
        const TableGrid grid(crossed(h));
        const auto overlaps = std::count_if(grid.problems.begin(), grid.problems.end(),
            [](const std::string& m) { return m.find(" overlaps ") != std::string::npos; });
        EXPECT_GT(overlaps, 0) << h;
        EXPECT_LE(overlaps, grid.width) << h;
    }
}

// The grid as its rule reads, walking every slot of every cell, reporting an overlap only at a column
// where none was reported before, and dropping repeats at the end: the reference for the one-pass grid
// on small tables.
struct ReferenceGrid {
    std::vector<std::vector<std::int64_t>> map;
    std::vector<std::string> problems;
};

ReferenceGrid referenceGrid(const std::vector<std::vector<TableGrid::Spans>>& rows) {
    const auto h = static_cast<std::int64_t>(rows.size());
    ReferenceGrid g;
    g.map.assign(rows.size(), {});
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
    std::vector<std::string> all;
    auto name = [](std::int64_t r, std::int64_t k) {
        return "row " + std::to_string(r + 1) + ", cell " + std::to_string(k + 1);
    };
    std::int64_t width = 0;
    std::unordered_set<std::int64_t> reported;
    for (std::int64_t r = 0; r < h; ++r) {
        std::int64_t c = 0;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(rows[r].size()); ++k) {
            const auto [cs, rs] = rows[r][k];
            if (cs < 1 || rs < 1) {
                all.push_back(name(r, k) + ": colspan and rowspan must be whole numbers of 1 or more");
                continue;
            }
            while (c < static_cast<std::int64_t>(g.map[r].size()) && g.map[r][c] >= 0) ++c;
            const auto p = static_cast<std::int64_t>(cells.size());
            cells.emplace_back(r, k);
            for (std::int64_t d = 0; d < rs; ++d) {
                if (r + d >= h) {
                    all.push_back(name(r, k) + ": rowspan " + std::to_string(rs) +
                        " runs past the last row (the table has " + std::to_string(h) + ")");
                    break;
                }
                auto& line = g.map[r + d];
                if (static_cast<std::int64_t>(line.size()) < c + cs) line.resize(c + cs, -1);
                for (std::int64_t j = 0; j < cs; ++j) {
                    if (line[c + j] < 0)
                        line[c + j] = p;
                    else if (reported.insert(c + j).second)
                        all.push_back(name(r, k) + " overlaps " +
                            name(cells[line[c + j]].first, cells[line[c + j]].second) + " at column " +
                            std::to_string(c + j + 1));
                }
            }
            c += cs;
            width = std::max(width, c);
        }
        width = std::max(width, static_cast<std::int64_t>(g.map[r].size()));
    }
    for (auto& line : g.map)
        if (width > 0) line.resize(width, -1);
    std::unordered_set<std::string> seen;
    for (auto& m : all)
        if (seen.insert(m).second) g.problems.push_back(m);
    return g;
}

TEST(HostileCanvasTables, OverlapsAreReportedAsTheRuleSays) {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> rowCount(1, 6), cellCount(0, 4), span(0, 4);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::vector<TableGrid::Spans>> rows(static_cast<std::size_t>(rowCount(random)));
        for (auto& row : rows)
            for (int k = cellCount(random); k > 0; --k) row.push_back({span(random), span(random)});
        const TableGrid grid(rows);
        const ReferenceGrid want = referenceGrid(rows);
        ASSERT_EQ(mapOf(grid), want.map) << round;
        // The coverage lines are the same rule on the same map; the rest must agree in order.
        std::vector<std::string> got;
        for (const auto& m : grid.problems)
            if (m.find(" covers ") == std::string::npos) got.push_back(m);
        ASSERT_EQ(got, want.problems) << round;
    }
}

// Tables built to hurt, each at n and about 8n grid slots: the work, counted in steps, grows with the
// grid, not with the cells' areas.
// The smaller table of each shape is also checked against the rule as written.
TEST(HostileCanvasTables, WorkGrowsWithTheGrid) {
    struct Shape {
        const char* name;
        std::function<std::vector<std::vector<TableGrid::Spans>>(std::int64_t)> rows;
    };
    const std::vector<Shape> shapes = {
        {"each row's second cell spans to the bottom", crossed},
        {"full rows under spans that reach the bottom",
            [](std::int64_t h) {
                std::vector<std::vector<TableGrid::Spans>> rows(static_cast<std::size_t>(h));
                rows[0].push_back({1, 1});
                for (std::int64_t j = 1; j < h; ++j) rows[0].push_back({1, h});
                for (std::int64_t r = 1; r < h; ++r) rows[static_cast<std::size_t>(r)].push_back({h, 1});
                return rows;
            }},
    };
    constexpr std::int64_t small = 40, large = 113;  // 113² is about 8 × 40²
    for (const Shape& shape : shapes) {
        const auto rowsSmall = shape.rows(small), rowsLarge = shape.rows(large);
        std::uint64_t before = WorkSteps::count;
        const TableGrid a(rowsSmall);
        const std::uint64_t stepsSmall = WorkSteps::count - before;
        before = WorkSteps::count;
        const TableGrid b(rowsLarge);
        const std::uint64_t stepsLarge = WorkSteps::count - before;
        const double slots = static_cast<double>(b.width * b.height) / static_cast<double>(a.width * a.height);
        ASSERT_GT(slots, 7.0) << shape.name;
        ASSERT_LT(slots, 9.0) << shape.name;
        ASSERT_GE(stepsSmall, static_cast<std::uint64_t>(a.width * a.height)) << shape.name;  // the map alone
        EXPECT_LE(static_cast<double>(stepsLarge), 1.25 * slots * static_cast<double>(stepsSmall))
            << shape.name << ": " << stepsSmall << " steps, then " << stepsLarge;

        const ReferenceGrid want = referenceGrid(rowsSmall);
        EXPECT_EQ(mapOf(a), want.map) << shape.name;
        std::vector<std::string> got;
        for (const auto& m : a.problems)
            if (m.find(" covers ") == std::string::npos) got.push_back(m);
        EXPECT_EQ(got, want.problems) << shape.name;
        EXPECT_FALSE(got.empty()) << shape.name;
    }
}

TEST(HostileCanvasTables, APastedRowOfBarsKeepsABoundedNumberOfCells) {
    const std::string pasted = "|a|\n|-|\n" + std::string(100'000, '|');
    const auto blocks = MarkdownBlocks::parse(pasted);
    ASSERT_EQ(blocks.size(), 1u);
    const auto* table = std::get_if<MDTable>(&blocks.front().value);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows.front().size(), MarkdownBlocks::kMaxTableCells);
    // Within the cap a row keeps every cell as written.
    const auto small = MarkdownBlocks::parse("|a|b|c|\n|-|-|-|\n|1|2|3|");
    EXPECT_EQ(std::get<MDTable>(small.front().value).rows.front().size(), 3u);
}

}  // namespace
}  // namespace quillmere::core
