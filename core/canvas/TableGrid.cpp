#include "core/canvas/TableGrid.h"

#include "core/documents/Saturating.h"
#include "core/documents/WorkSteps.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace quillmere::core {

namespace {

std::string cellName(std::int64_t row, std::int64_t index) {
    return "row " + std::to_string(row + 1) + ", cell " + std::to_string(index + 1);
}

// Rows [top, bottom) of one column taken by the cell at `owner`.
struct Stretch {
    std::int64_t top, bottom, owner;
    bool operator==(const Stretch&) const = default;
};

// Rows are filled top to bottom and a cell only reaches down, so when a cell of row r is placed, the
// taken slots of any column at or below r are one unbroken run of rows from r down, and each earlier
// cell holds at most one stretch of it. Columns whose runs are alike are kept together as one band: the
// grid is a row of bands, each its first column and the stretches below the row being filled (those
// above it are dropped when the band is next looked at). A cell splits at most the two bands its edges
// fall in, and the bands it fills from empty become one, so there are never more bands than twice the
// cells, however wide they are.
using Bands = std::map<std::int64_t, std::vector<Stretch>>;

void dropAbove(std::vector<Stretch>& stack, std::int64_t r) {
    std::size_t gone = 0;
    while (gone < stack.size() && stack[gone].bottom <= r) {
        WorkSteps::add();
        ++gone;
    }
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(gone));
}

// The band holding column `col`.
Bands::iterator bandAt(Bands& bands, std::int64_t col) { return std::prev(bands.upper_bound(col)); }

// Makes a band start at column `col`; the new band takes a copy of the stretches of the one it came from.
void splitAt(Bands& bands, std::int64_t col, std::int64_t r) {
    auto it = bandAt(bands, col);
    if (it->first == col) return;
    dropAbove(it->second, r);
    WorkSteps::add(it->second.size() + 1);
    bands.emplace_hint(std::next(it), col, it->second);
}

}  // namespace

TableGrid::TableGrid(const std::vector<std::vector<Spans>>& rows) {
    const std::int64_t h = static_cast<std::int64_t>(rows.size());
    height = h;
    // Every message is met once by construction: the cell messages name their cell, the coverage
    // messages their row, and each overlapped column is reported once, for the first overlap the rule
    // meets there. A table whose every row overlaps a wide span therefore says so in at most one message
    // per column, not once per overlapped slot.
    auto add = [&](std::string message) { problems.push_back(std::move(message)); };
    // The first column at or after a column whose overlap is not reported yet (kMaxColumns for none),
    // by jumps that are shortened as they are taken; made at the first overlap, so a sound table does
    // not pay for it.
    std::vector<std::int64_t> unreported;
    auto firstUnreported = [&](std::int64_t col) {
        if (unreported.empty()) {
            unreported.resize(static_cast<std::size_t>(kMaxColumns) + 1);
            for (std::int64_t c = 0; c <= kMaxColumns; ++c) unreported[c] = c;
        }
        std::int64_t root = col;
        while (unreported[root] != root) root = unreported[root];
        while (unreported[col] != root) col = std::exchange(unreported[col], root);
        return root;
    };

    Bands bands{{0, {}}};
    // The end of the band at `it`: the next band's first column, or past every column.
    auto endOf = [&](Bands::const_iterator it) {
        const auto next = std::next(it);
        return next == bands.end() ? kMaxColumns : next->first;
    };
    struct Overlap {
        std::int64_t row, col, other;
    };
    std::vector<Overlap> overlaps;
    std::vector<Block> taken;
    for (std::int64_t r = 0; r < h; ++r) {
        std::int64_t c = 0;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(rows[r].size()); ++k) {
            const auto [cs, rs] = rows[r][k];
            auto invalid = [&] { return cellName(r, k) + ": colspan and rowspan must be whole numbers of 1 or more"; };
            if (cs < 1 || rs < 1) {
                add(invalid());
                continue;
            }
            // The first free column at or after the cursor: a taken band is passed whole.
            std::int64_t start = c;
            while (start < kMaxColumns) {
                WorkSteps::add();
                auto it = bandAt(bands, start);
                dropAbove(it->second, r);
                if (it->second.empty()) break;
                start = endOf(it);
            }
            if (cs > kMaxColumns - start) {
                add(invalid());
                continue;
            }
            c = start;
            const std::int64_t p = static_cast<std::int64_t>(cells.size());
            cells.push_back({r, k, c, cs, rs});
            const bool pastTheEnd = rs > h - r;
            const std::int64_t bottom = pastTheEnd ? h : r + rs;
            const std::int64_t right = c + cs;
            splitAt(bands, c, r);
            if (right < kMaxColumns) splitAt(bands, right, r);
            overlaps.clear();
            taken.clear();
            for (auto it = bands.find(c); it != bands.end() && it->first < right; ++it) {
                WorkSteps::add();
                auto& stack = it->second;
                dropAbove(stack, r);
                const std::int64_t end = endOf(it);
                // The rule meets a column's overlaps from the top, so the first is with the highest
                // stretch, the one at the front of the band's stack.
                if (!stack.empty() && stack.front().top < bottom) {
                    const Stretch& s = stack.front();
                    for (std::int64_t col = firstUnreported(it->first); col < end; col = firstUnreported(col)) {
                        WorkSteps::add();
                        overlaps.push_back({std::max(s.top, r), col, s.owner});
                        unreported[col] = col + 1;
                    }
                }
                const std::int64_t free = stack.empty() ? r : stack.back().bottom;
                if (free >= bottom) continue;
                stack.push_back({free, bottom, p});
                if (!taken.empty() && taken.back().right == it->first && taken.back().top == free)
                    taken.back().right = end;
                else
                    taken.push_back({free, bottom, it->first, end, p});
            }
            blocks_.insert(blocks_.end(), taken.begin(), taken.end());
            // Bands left alike by this cell, and alike with their neighbours, become one.
            auto it = bandAt(bands, c);
            if (it != bands.begin()) {
                auto before = std::prev(it);
                dropAbove(before->second, r);
                if (before->second == it->second) it = std::prev(bands.erase(it));
            }
            while (std::next(it) != bands.end() && std::next(it)->first <= right) {
                auto after = std::next(it);
                WorkSteps::add();
                dropAbove(after->second, r);
                if (after->second == it->second)
                    bands.erase(after);
                else
                    it = after;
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

    if (width > 0) {
        // The slots each row has taken, from the blocks' edges.
        std::vector<std::int64_t> change(rows.size() + 1, 0);
        for (const Block& b : blocks_) {
            change[b.top] += b.right - b.left;
            change[b.bottom] -= b.right - b.left;
        }
        std::int64_t v = 0;
        for (std::int64_t i = 0; i < h; ++i) {
            WorkSteps::add();
            v += change[i];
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

    // Each block goes to the nodes that cover its rows exactly, counted first and then filled.
    leaves_ = 1;
    while (leaves_ < rows.size()) leaves_ *= 2;
    auto eachNode = [&](const Block& b, auto&& visit) {
        for (std::size_t lo = static_cast<std::size_t>(b.top) + leaves_,
                         hi = static_cast<std::size_t>(b.bottom) + leaves_;
             lo < hi; lo /= 2, hi /= 2) {
            WorkSteps::add();
            if (lo & 1) visit(lo++);
            if (hi & 1) visit(--hi);
        }
    };
    nodeStart_.assign(2 * leaves_ + 1, 0);
    for (const Block& b : blocks_) eachNode(b, [&](std::size_t n) { ++nodeStart_[n + 1]; });
    for (std::size_t n = 1; n < nodeStart_.size(); ++n) nodeStart_[n] += nodeStart_[n - 1];
    byNode_.resize(nodeStart_.back());
    std::vector<std::size_t> fill(nodeStart_.begin(), nodeStart_.end() - 1);
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        eachNode(blocks_[i], [&](std::size_t n) { byNode_[fill[n]++] = i; });
}

template <class Visit> void TableGrid::blocksOfRow(std::int64_t row, Visit&& visit) const {
    if (row < 0 || row >= height || nodeStart_.empty()) return;
    for (std::size_t n = static_cast<std::size_t>(row) + leaves_; n >= 1; n /= 2)
        for (std::size_t i = nodeStart_[n]; i < nodeStart_[n + 1]; ++i) visit(blocks_[byNode_[i]]);
}

std::vector<std::int64_t> TableGrid::mapRow(std::int64_t row) const {
    if (row < 0 || row >= height) return {};
    std::vector<std::int64_t> out(static_cast<std::size_t>(width), -1);
    blocksOfRow(row, [&](const Block& b) { std::fill(out.begin() + b.left, out.begin() + b.right, b.owner); });
    return out;
}

std::optional<TableGrid::Cell> TableGrid::cellAt(std::int64_t row, std::int64_t col) const {
    if (col < 0 || col >= width) return std::nullopt;
    std::optional<Cell> found;
    blocksOfRow(row, [&](const Block& b) {
        if (b.left <= col && col < b.right) found = cells[b.owner];
    });
    return found;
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
