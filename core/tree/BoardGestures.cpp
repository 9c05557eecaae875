/*
 * Pure functions turn a flat list of rows and raw gesture measurements into ids, offsets and
 * decisions, keeping nothing between calls. A row's subtree is the run of deeper rows after it, so
 * block and cut need the rows in tree order. In the swipe functions, boardOffset and chatFade go
 * through progress and so stop changing beyond the full distance.
 */
#include "core/tree/BoardGestures.h"

#include <algorithm>

namespace quillmere::core {

namespace BoardReorder {

std::vector<std::string> block(std::int64_t from, const std::vector<BoardRow>& rows) {
    if (from < 0 || from >= static_cast<std::int64_t>(rows.size())) return {};
    const auto start = static_cast<std::size_t>(from);
    std::vector<std::string> ids{rows[start].task.id};
    // The first row no deeper than the start ends the block: depths 1, 2, 3, 1 from index 0 give
    // three ids.
    for (std::size_t i = start + 1; i < rows.size() && rows[i].depth > rows[start].depth; ++i) {
        ids.push_back(rows[i].task.id);
    }
    return ids;
}

std::string band(const BoardRow& row) { return std::to_string(row.depth) + "|" + row.task.parent_id.value_or(""); }

}  // namespace BoardReorder

namespace BoardSwipe {

double progress(double travel, double distance) {
    // Negated so that a NaN distance gives 0 too.
    if (!(distance > 0)) return 0;
    return std::clamp(travel / distance, 0.0, 1.0);
}

double offset(double travel, double distance) {
    if (!(travel > 0) || !(distance > 0)) return 0;
    if (travel <= distance) return travel;
    const double over = travel - distance;
    // Overshoot is damped: it starts at 0.55 of the extra travel and approaches stretch without
    // reaching it.
    return distance + stretch * (1 - 1 / (1 + 0.55 * over / stretch));
}

// With distance 300, travel 0 gives -100, 150 gives -50 and 300 gives 0.
double boardOffset(double travel, double distance) { return -distance * (1 - progress(travel, distance)) / 3; }

double chatFade(double travel, double distance) { return std::max(0.0, 1 - progress(travel, distance) / chatFadeSpan); }

bool commits(double travel, double velocity, double distance) {
    if (!(distance > 0) || !(travel > 0)) return false;
    // From half way on, only a fast enough move back cancels; before it, only a flick commits.
    if (travel >= distance / 2) return !(velocity <= -cancelVelocity);
    return velocity >= flickVelocity && travel >= flickTravel;
}

}  // namespace BoardSwipe

namespace BoardWindow {

Cut cut(const std::vector<BoardRow>& rows, std::int64_t cards) {
    if (cards < 0) return {rows, 0};
    std::int64_t card = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i].depth == 0) ++card;
        // Cutting where the next card begins keeps the nested rows of the last card shown.
        if (card == cards + 1) {
            std::int64_t hidden = 0;
            for (std::size_t j = i; j < rows.size(); ++j) hidden += rows[j].depth == 0 ? 1 : 0;
            // A lone nested row cut with cards at 0 counts no depth 0 row, yet hidden must be at
            // least 1 for shouldGrow.
            return {std::vector<BoardRow>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i)),
                std::max<std::int64_t>(hidden, 1)};
        }
    }
    return {rows, 0};
}

bool shouldGrow(double offsetY, double viewportHeight, double contentHeight, std::int64_t hidden, bool held) {
    return hidden >= 1 && !held && viewportHeight > 0 &&
        contentHeight - (offsetY + viewportHeight) < lookahead * viewportHeight;
}

}  // namespace BoardWindow

namespace BottomEdge {

// Makes safeBottom, outer and the result add up to gap, so it is negative once those two exceed
// gap.
double adjustment(double safeBottom, double outer, bool keyboardUp) {
    return keyboardUp ? 0 : gap - safeBottom - outer;
}

}  // namespace BottomEdge

}  // namespace quillmere::core
