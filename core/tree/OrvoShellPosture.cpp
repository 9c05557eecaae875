/*
 * Turns a window's resolved layout and a few facts of the moment into a posture. `resolve` tests
 * its cases in a fixed order, and the first match sets the flags of its pieces while the others
 * keep their false defaults. The geometry helpers place a bar beside a fold and divide a width
 * between column and content, and `logLine` prints the flags that are set. Nothing is kept between
 * calls.
 */
#include "core/tree/OrvoShellPosture.h"

#include <algorithm>

namespace quillmere::core {

std::string_view toString(OrvoShellPosture::Kind kind) {
    using K = OrvoShellPosture::Kind;
    switch (kind) {
    case K::phone: return "phone";
    case K::wide: return "wide";
    case K::column: return "column";
    case K::tall: return "tall";
    case K::hidden: return "hidden";
    }
    return "hidden";
}

std::string_view toString(OrvoShellPosture::Edge edge) {
    return edge == OrvoShellPosture::Edge::leading ? "leading" : "trailing";
}

OrvoShellPosture OrvoShellPosture::resolve(const ShellLayout& layout, bool regularHeight,
    std::optional<Edge> verticalEdge, double sideInset, bool pushed, bool keyboard, bool phoneFloats) {
    OrvoShellPosture p;
    // A layout of columns is settled here, so a pushed screen, the keyboard and the side inset
    // have no effect on it.
    if (layout.kind == ShellLayout::Kind::columns) {
        if (layout.showsBoard) {
            p.kind = Kind::wide;
            p.titledHeader = true;
            p.sidebar = true;
        } else {
            p.kind = Kind::hidden;
        }
        return p;
    }
    // Has to come before the column, tall and phone cases, which would otherwise show the shell
    // over a pushed screen.
    if (pushed) {
        p.kind = Kind::hidden;
        return p;
    }
    // Both an edge and an inset of at least 44 are needed; with one missing, the choice falls to
    // tall or phone.
    if (sideInset >= columnMinWidth && verticalEdge) {
        p.kind = Kind::column;
        p.largeTitle = true;
        p.column = verticalEdge;
        p.columnActions = true;
        return p;
    }
    // `phoneFloats` is enough by itself, whatever the height and width.
    if (phoneFloats || (regularHeight && layout.width >= tallMinWidth)) {
        p.kind = Kind::tall;
        p.largeTitle = true;
        // The keyboard removes the pill but leaves the posture tall.
        p.bottomPill = !keyboard;
        return p;
    }
    p.kind = Kind::phone;
    p.titledHeader = true;
    p.bottomBar = !keyboard;
    return p;
}

double OrvoShellPosture::sidebarWidth(double window) {
    return window >= fullSidebarMinWidth ? sidebarWidthFull : railWidth;
}

OrvoShellPosture::Bar OrvoShellPosture::bar(
    double width, const std::optional<ShellLayout::Fold>& fold, double maxWidth) {
    double start = 0;
    double regionWidth = width;
    // A fold that touches either end of the window leaves nothing to choose between and is
    // ignored.
    if (fold && fold->axis == ShellLayout::Fold::Axis::vertical && fold->start > 0 && fold->end < width) {
        // The wider side wins, and on a tie the one that starts at 0.
        if (fold->start >= width - fold->end) {
            regionWidth = fold->start;
        } else {
            start = fold->end;
            regionWidth = width - fold->end;
        }
    }
    // With width 1000, a fold from 480 to 520 and a maximum of 520, the region is 480 wide and the
    // bar 480 - 32 = 448, starting at 16. A region narrower than both insets gives width 0, not a
    // negative one.
    const double barWidth = std::max(0.0, std::min(maxWidth, regionWidth - 2 * barInset));
    return Bar{start + (regionWidth - barWidth) / 2, barWidth};
}

std::pair<OrvoShellPosture::Bar, OrvoShellPosture::Bar> OrvoShellPosture::columnAndContent(
    Edge edge, double width, double leading, double trailing) {
    const Bar column = edge == Edge::leading ? Bar{0, leading} : Bar{width - trailing, trailing};
    // The content lies between both insets whichever edge holds the column.
    return {column, Bar{leading, std::max(0.0, width - leading - trailing)}};
}

std::string OrvoShellPosture::logLine() const {
    std::string line(toString(kind));
    auto word = [&](bool on, std::string_view text) {
        if (on) line.append(" ").append(text);
    };
    word(titledHeader, "titled");
    word(largeTitle, "largetitle");
    word(floatingHeader, "floating");
    word(bottomBar, "bar");
    word(bottomPill, "pill");
    word(sidebar, "sidebar");
    if (column) {
        line.append(" column=").append(toString(*column));
        // Actions are printed only as part of a column, as in "column=leading+actions".
        if (columnActions) line.append("+actions");
    }
    return line;
}

}  // namespace quillmere::core
