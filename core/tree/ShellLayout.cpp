/*
 * Picks the pane widths for a window and later answers questions about the seam from the stored
 * result. resolve fills a ShellLayout once; the dead band, split widths and log line are then
 * computed from its fields, plus the page bounds for splitColumns. Fold edges are in window
 * coordinates, so the split methods shift them to the pane's own origin before use. One column
 * takes what rounding leaves, so the parts add up to the full width.
 */
#include "core/tree/ShellLayout.h"

#include <algorithm>
#include <cmath>

#include "core/tree/LayoutNumbers.h"

namespace quillmere::core {

std::string_view ShellLayout::toString(Kind kind) { return kind == Kind::stack ? "stack" : "columns"; }

std::optional<ShellLayout::Kind> ShellLayout::kindFromString(std::string_view text) {
    if (text == "stack") return Kind::stack;
    if (text == "columns") return Kind::columns;
    return std::nullopt;
}

std::string_view ShellLayout::Fold::toString(Axis axis) { return axis == Axis::vertical ? "vertical" : "horizontal"; }

std::optional<ShellLayout::Fold::Axis> ShellLayout::Fold::axisFromString(std::string_view text) {
    if (text == "vertical") return Axis::vertical;
    if (text == "horizontal") return Axis::horizontal;
    return std::nullopt;
}

ShellLayout::Fold::Fold(Axis axis, double start, double end)
    : axis(axis), start(std::min(start, end)), end(std::max(start, end)) { }

// The values go by position in the order the fields are declared, so a field added or moved there
// shifts their meaning here.
const ShellLayout ShellLayout::phone{Kind::stack, 402, false, 0, 402, false, false, std::nullopt, 0, 0, 0};

ShellLayout ShellLayout::resolve(
    double width, double, bool regularWidth, bool regularHeight, bool wantsSplit, const std::optional<Fold>& fold) {
    ShellLayout out;
    out.width = width;
    out.fold = fold;
    // The width test is a negated comparison so that a NaN width also ends up stacked.
    if (!regularWidth || !regularHeight || !(width >= columnsMinWidth)) {
        out.kind = Kind::stack;
        out.taskWidth = width;
        return out;
    }
    double board = 0, gap = 0;
    // The hinge sets the columns only when it lies wholly inside the middle third: at width 900, a
    // fold from 440 to 460 gives board 440, gap 20 and task 440.
    if (fold && fold->axis == Fold::Axis::vertical && width / 3 < fold->start && fold->end < 2 * width / 3) {
        board = std::round(fold->start);
        gap = std::round(fold->end - fold->start);
    } else {
        board = width >= evenColumnsBelow ? boardMaxWidth : std::round(width * 0.5);
    }
    const double task = width - board - gap;
    out.kind = Kind::columns;
    out.offersSplit = true;
    // At width 1200 the task column is 1200 - 420 = 780, too narrow to split beside the board, so
    // the board is hidden and its width kept as the aside; at 1220 it is exactly 800 and the board
    // stays.
    if (wantsSplit && task < splitWithBoardMinTaskWidth) {
        out.showsBoard = false;
        out.taskWidth = width;
        out.boardAsideWidth = board;
        out.boardAsideGutter = gap;
        out.canSplit = true;
    } else {
        out.showsBoard = true;
        out.boardWidth = board;
        out.taskWidth = task;
        out.gutter = gap;
        out.canSplit = task >= splitWithBoardMinTaskWidth;
    }
    return out;
}

bool ShellLayout::seated() const { return fold && fold->axis == Fold::Axis::horizontal; }

std::optional<ShellLayout::Band> ShellLayout::dropDeadBand() const {
    if (kind != Kind::columns || !showsBoard) return std::nullopt;
    if (fold && fold->axis == Fold::Axis::vertical) return Band{fold->start, fold->end};
    if (width < evenColumnsBelow) return Band{boardWidth - hingeBand / 2, boardWidth + hingeBand / 2};
    return std::nullopt;
}

double ShellLayout::splitChatWidth() const {
    const double t = taskWidth;
    if (fold && fold->axis == Fold::Axis::vertical) {
        const double page = boardWidth + gutter;
        const double s = fold->start - page, e = fold->end - page;
        if (t * 0.25 < s && e < t * 0.75) return t - std::round(t - e) - std::round(e - s);
    }
    if (boardAsideWidth > 0) return boardAsideWidth + boardAsideGutter;
    return std::round(t * 0.5);
}

ShellLayout::SplitColumns ShellLayout::splitColumns(double pageMinX, double pageWidth) const {
    const double w = pageWidth;
    if (fold && fold->axis == Fold::Axis::vertical) {
        const double s = fold->start - pageMinX, e = fold->end - pageMinX;
        if (w * 0.25 < s && e < w * 0.75) {
            const double gap = std::round(e - s);
            return {w - std::round(w - e) - gap, gap};
        }
    }
    // The hidden board's gutter is counted into the chat column, so chat and canvas meet where the
    // task column would start beside the board.
    if (boardAsideWidth > 0) return {boardAsideWidth + boardAsideGutter, 0};
    return {std::round(w * 0.5), 0};
}

std::string ShellLayout::logLine() const {
    using layoutnumbers::logNumber;
    std::string line = "kind=" + std::string(toString(kind)) + " width=" + logNumber(width) +
        " board=" + (showsBoard ? "shown" : "hidden") + " boardWidth=" + logNumber(boardWidth) +
        " task=" + logNumber(taskWidth) + " split=" +
        (canSplit             ? "fits"
                : offersSplit ? "offered"
                              : "no");
    if (fold) {
        line += " fold=" + std::string(Fold::toString(fold->axis)) + ":" + logNumber(fold->start) + "-" +
            logNumber(fold->end);
    }
    if (gutter > 0) line += " gutter=" + logNumber(gutter);
    return line;
}

}  // namespace quillmere::core
