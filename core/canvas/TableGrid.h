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
    std::vector<Cell> cells;            // placed cells in input order
    std::vector<std::string> problems;  // each message once, in the order first met

    bool isSound() const { return problems.empty(); }
    std::optional<Cell> cellAt(std::int64_t row, std::int64_t col) const;
    std::optional<Cell> cell(std::int64_t row, std::int64_t index) const;
    // One row of the map: per column, the position in `cells` of the cell covering the slot, or -1 for
    // an empty slot; `width` entries (none when the width is 0, or for a row outside the table).
    std::vector<std::int64_t> mapRow(std::int64_t row) const;

    bool operator==(const TableGrid&) const = default;

private:
    // The map is kept as the rectangles of slots the cells took, not slot by slot: a table of many rows
    // of wide cells costs its cells, not its area.
    struct Block {
        std::int64_t top = 0, bottom = 0;  // rows [top, bottom)
        std::int64_t left = 0, right = 0;  // columns [left, right)
        std::int64_t owner = 0;            // the position in `cells`
        bool operator==(const Block&) const = default;
    };
    std::vector<Block> blocks_;
    // The blocks each row meets, as a segment tree over the rows: node n of `nodeStart_.size() - 1`
    // holds the blocks `byNode_[nodeStart_[n] .. nodeStart_[n + 1])`, a row meets the nodes on its
    // leaf's path to the root, and each block lies in at most two nodes a level.
    std::size_t leaves_ = 0;
    std::vector<std::size_t> nodeStart_;
    std::vector<std::size_t> byNode_;
    template <class Visit> void blocksOfRow(std::int64_t row, Visit&& visit) const;
};

}  // namespace quillmere::core
