#pragma once
// The whole map of a table grid, row by row, for tests that compare it with a map written out.
#include "core/canvas/TableGrid.h"

#include <cstdint>
#include <vector>

namespace quillmere::core {

inline std::vector<std::vector<std::int64_t>> mapOf(const TableGrid& grid) {
    std::vector<std::vector<std::int64_t>> rows;
    for (std::int64_t r = 0; r < grid.height; ++r) rows.push_back(grid.mapRow(r));
    return rows;
}

}  // namespace quillmere::core
