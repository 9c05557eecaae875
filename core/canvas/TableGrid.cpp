#include "core/canvas/TableGrid.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace quillmere::core {

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

std::string cellName(std::int64_t row, std::int64_t index) {
    return "row " + std::to_string(row + 1) + ", cell " + std::to_string(index + 1);
}

}  // namespace

TableGrid::TableGrid(const std::vector<std::vector<Spans>>& rows) {
    const std::int64_t h = static_cast<std::int64_t>(rows.size());
    height = h;
    map.assign(rows.size(), {});
    // Problems are kept as they are found, each distinct message once. An overlap is the same message
    // on every row a span shares with the cell below it, so overlaps are first told apart by their
    // numbers and a message is only written for a new one.
    std::unordered_set<std::string> seen;
    auto add = [&](std::string message) {
        if (seen.insert(message).second) problems.push_back(std::move(message));
    };
    struct OverlapKey {
        std::int64_t cell, other, col;
        bool operator==(const OverlapKey&) const = default;
    };
    struct OverlapHash {
        std::size_t operator()(const OverlapKey& k) const noexcept {
            return std::hash<std::int64_t>{}(k.cell * 1'000'003 + k.other * 10'007 + k.col);
        }
    };
    std::unordered_set<OverlapKey, OverlapHash> overlaps;
    auto extend = [&](std::int64_t r, std::int64_t upto) {
        if (static_cast<std::int64_t>(map[r].size()) < upto) map[r].resize(upto, -1);
    };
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
            while (start < static_cast<std::int64_t>(map[r].size()) && map[r][start] >= 0) ++start;
            if (cs > kMaxColumns - start) {
                add(invalid);
                continue;
            }
            c = start;
            const std::int64_t p = static_cast<std::int64_t>(cells.size());
            cells.push_back({r, k, c, cs, rs});
            for (std::int64_t d = 0; d < rs; ++d) {
                if (r + d >= h) {
                    add(cellName(r, k) + ": rowspan " + std::to_string(rs) + " runs past the last row (the table has " +
                        std::to_string(h) + ")");
                    break;
                }
                extend(r + d, c + cs);
                for (std::int64_t j = 0; j < cs; ++j) {
                    std::int64_t& slot = map[r + d][c + j];
                    if (slot < 0) {
                        slot = p;
                    } else if (overlaps.insert({p, slot, c + j}).second) {
                        const Cell& other = cells[slot];
                        add(cellName(r, k) + " overlaps " + cellName(other.row, other.index) + " at column " +
                            std::to_string(c + j + 1));
                    }
                }
            }
            c += cs;
            width = std::max(width, c);
        }
        width = std::max(width, static_cast<std::int64_t>(map[r].size()));
    }
    if (width > 0) {
        for (std::int64_t i = 0; i < h; ++i) {
            extend(i, width);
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
