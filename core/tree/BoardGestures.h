// Rules of the board as the touch clients draw it: which rows move together when a row is dragged, how
// the swipe between the board and a task's chat follows the finger and when it completes, how a long
// board is shown a page of cards at a time, and how far content stays from the bottom edge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/board/BoardModel.h"

namespace quillmere::core {

namespace BoardReorder {
// The dragged row's task id followed by those of all its descendants; empty for an index outside.
std::vector<std::string> block(std::int64_t from, const std::vector<BoardRow>& rows);
// Depth, "|" and the parent id: rows with the same band are siblings.
std::string band(const BoardRow& row);
}  // namespace BoardReorder

namespace BoardSwipe {
inline constexpr double edgeWidth = 28;
inline constexpr double flickVelocity = 350;
inline constexpr double flickTravel = 24;
inline constexpr double cancelVelocity = 300;
inline constexpr double stretch = 48;
inline constexpr double chatFadeSpan = 2.0 / 3.0;

double progress(double travel, double distance);
// Follows the finger up to the distance, then damped, approaching distance + 48.
double offset(double travel, double distance);
double boardOffset(double travel, double distance);
double chatFade(double travel, double distance);
bool commits(double travel, double velocity, double distance);
}  // namespace BoardSwipe

namespace BoardWindow {
inline constexpr std::int64_t page = 80;
inline constexpr double lookahead = 3;

struct Cut {
    std::vector<BoardRow> rows;
    std::int64_t hidden = 0;
    bool operator==(const Cut&) const = default;
};

Cut cut(const std::vector<BoardRow>& rows, std::int64_t cards);
bool shouldGrow(double offsetY, double viewportHeight, double contentHeight, std::int64_t hidden, bool held);
}  // namespace BoardWindow

namespace BottomEdge {
inline constexpr double gap = 24;
double adjustment(double safeBottom, double outer, bool keyboardUp);
}  // namespace BottomEdge

}  // namespace quillmere::core
