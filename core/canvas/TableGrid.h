#pragma once
// The grid of a table whose cells span columns and rows: every cell placed at the first free column of
// its row, the cell that covers every slot, and the problems met, in words a person can act on. Any
// table gets a grid; an unsound one also gets its problems.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core {

struct TableGrid {
    struct Cell {
        std::int64_t row = 0;    // the input row it was written in
        std::int64_t index = 0;  // its position in that row, invalid cells counted
        std::int64_t col = 0;    // the grid column of its left edge
        std::int64_t colspan = 1;
        std::int64_t rowspan = 1;
        bool operator==(const Cell&) const = default;
    };

    struct Spans {
        std::int64_t colspan = 1;
        std::int64_t rowspan = 1;
    };

    // No cell reaches past this many columns: one that would is invalid, so a hostile span cannot grow a
    // row without bound.
    static constexpr std::int64_t kMaxColumns = 1000;

    explicit TableGrid(const std::vector<std::vector<Spans>>& rows);

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<Cell> cells;                     // placed cells in input order
    std::vector<std::vector<std::int64_t>> map;  // per row and column, the position in cells, or -1
    std::vector<std::string> problems;           // each message once, in the order first met

    bool isSound() const { return problems.empty(); }
    std::optional<Cell> cellAt(std::int64_t row, std::int64_t col) const;
    std::optional<Cell> cell(std::int64_t row, std::int64_t index) const;

    bool operator==(const TableGrid&) const = default;
};

}  // namespace quillmere::core
