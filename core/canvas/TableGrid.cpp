#include "core/canvas/TableGrid.h"

#include "core/documents/Saturating.h"
#include "core/documents/WorkSteps.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace quillmere::core {

namespace {

std::string cellName(std::int64_t row, std::int64_t index) {
    return "row " + std::to_string(row + 1) + ", cell " + std::to_string(index + 1);
}

}  // namespace

TableGrid::TableGrid(const std::vector<std::vector<Spans>>& rows) {
    const std::int64_t h = static_cast<std::int64_t>(rows.size());
    height = h;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string message) {
        if (seen.insert(message).second) problems.push_back(std::move(message));
    };

    // Rows are filled top to bottom and a cell only reaches down, so when a cell of row r is placed,
    // the taken slots of any column at or below r are one unbroken run of rows from r down, and each
    // earlier cell holds at most one stretch of it. A column is therefore kept as the stretches its
    // cells took, top to bottom: a cell's walk looks at each column it spans once, meets each cell it
    // overlaps there once (the message its rule repeats on every shared row is written once), and
    // the slots it takes are written once at the end. The work is the grid's size plus the overlaps
    // reported, not the sum of the cells' areas.
    struct Stretch {
        std::int64_t top, bottom, owner;  // rows [top, bottom)
    };
    struct Column {
        std::vector<Stretch> stretches;
        std::size_t first = 0;  // the stretches above the row being filled are behind this
    };
    std::vector<Column> columns;
    auto below = [&](Column& column, std::int64_t r) -> std::size_t {
        while (column.first < column.stretches.size() && column.stretches[column.first].bottom <= r) {
            WorkSteps::add();
            ++column.first;
        }
        return column.first;
    };
    auto taken = [&](std::int64_t r, std::int64_t col) {
        WorkSteps::add();
        if (col >= static_cast<std::int64_t>(columns.size())) return false;
        Column& column = columns[col];
        return below(column, r) < column.stretches.size();
    };
    struct Overlap {
        std::int64_t row, col, other;
    };
    std::vector<Overlap> overlaps;
    for (std::int64_t r = 0; r < h; ++r) {
        std::int64_t c = 0;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(rows[r].size()); ++k) {
            const auto [cs, rs] = rows[r][k];
            const std::string invalid = cellName(r, k) + ": colspan and rowspan must be whole numbers of 1 or more";
            if (cs < 1 || rs < 1) {
                add(invalid);
                continue;
            }
            std::int64_t start = c;
            while (taken(r, start)) ++start;
            if (cs > kMaxColumns - start) {
                add(invalid);
                continue;
            }
            c = start;
            const std::int64_t p = static_cast<std::int64_t>(cells.size());
            cells.push_back({r, k, c, cs, rs});
            const bool pastTheEnd = rs > h - r;
            const std::int64_t bottom = pastTheEnd ? h : r + rs;
            if (static_cast<std::int64_t>(columns.size()) < c + cs) columns.resize(static_cast<std::size_t>(c + cs));
            overlaps.clear();
            for (std::int64_t col = c; col < c + cs; ++col) {
                WorkSteps::add();
                Column& column = columns[col];
                auto& stretches = column.stretches;
                std::size_t i = below(column, r);
                std::int64_t free = r;
                for (; i < stretches.size() && stretches[i].top < bottom; ++i) {
                    WorkSteps::add();
                    overlaps.push_back({std::max(stretches[i].top, r), col, stretches[i].owner});
                }
                if (column.first < stretches.size()) free = stretches.back().bottom;
                if (free < bottom) stretches.push_back({free, bottom, p});
            }
            // In the order the rule meets them: row by row, left to right.
            std::sort(overlaps.begin(), overlaps.end(), [](const Overlap& a, const Overlap& b) {
                return std::pair{a.row, a.col} < std::pair{b.row, b.col};
            });
            for (const Overlap& o : overlaps) {
                const Cell& other = cells[o.other];
                add(cellName(r, k) + " overlaps " + cellName(other.row, other.index) + " at column " +
                    std::to_string(o.col + 1));
            }
            if (pastTheEnd)
                add(cellName(r, k) + ": rowspan " + std::to_string(rs) + " runs past the last row (the table has " +
                    std::to_string(h) + ")");
            c += cs;
            width = std::max(width, c);
        }
    }
    map.assign(rows.size(), std::vector<std::int64_t>(static_cast<std::size_t>(width), -1));
    for (std::size_t col = 0; col < columns.size(); ++col)
        for (const Stretch& s : columns[col].stretches)
            for (std::int64_t d = s.top; d < s.bottom; ++d) {
                WorkSteps::add();
                map[d][col] = s.owner;
            }
    if (width > 0) {
        for (std::int64_t i = 0; i < h; ++i) {
            WorkSteps::add(static_cast<std::uint64_t>(width));
            const std::int64_t v = std::count_if(map[i].begin(), map[i].end(), [](std::int64_t s) { return s >= 0; });
            if (v == width) continue;
            std::int64_t own = 0;
            for (const auto& s : rows[i]) own = saturatingAdd(own, std::max<std::int64_t>(s.colspan, 1));
            std::string m = "row " + std::to_string(i + 1) + " covers " + std::to_string(v) + " of " +
                std::to_string(width) + " columns (its own cells cover " + std::to_string(own);
            if (v - own >= 1) m += ", spans from above cover " + std::to_string(v - own);
            m += "): add or remove cells so every row fills the table";
            add(std::move(m));
        }
    }
}

std::optional<TableGrid::Cell> TableGrid::cellAt(std::int64_t row, std::int64_t col) const {
    if (row < 0 || row >= static_cast<std::int64_t>(map.size())) return std::nullopt;
    if (col < 0 || col >= static_cast<std::int64_t>(map[row].size())) return std::nullopt;
    const std::int64_t p = map[row][col];
    if (p < 0) return std::nullopt;
    return cells[p];
}

std::optional<TableGrid::Cell> TableGrid::cell(std::int64_t row, std::int64_t index) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{row, index},
        [](const Cell& c, const std::pair<std::int64_t, std::int64_t>& key) {
            return std::pair{c.row, c.index} < key;
        });
    if (it == cells.end() || it->row != row || it->index != index) return std::nullopt;
    return *it;
}

}  // namespace quillmere::core
