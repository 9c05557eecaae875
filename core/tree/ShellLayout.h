// How a client window is divided between the board and the open task: one stacked pane on narrow or
// compact windows, two columns on wide ones; whether the task pane may split into chat and canvas, how
// a foldable display's hinge shapes the columns and where a drag near the seam belongs to neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::core {

struct ShellLayout {
    enum class Kind { stack, columns };
    static std::string_view toString(Kind kind);
    static std::optional<Kind> kindFromString(std::string_view text);

    // The hinge of a foldable display, in window coordinates along its axis; start never above end.
    struct Fold {
        enum class Axis { vertical, horizontal };
        static std::string_view toString(Axis axis);
        static std::optional<Axis> axisFromString(std::string_view text);

        Axis axis = Axis::vertical;
        double start = 0;
        double end = 0;

        Fold() = default;
        Fold(Axis axis, double start, double end);
        double width() const { return end - start; }
        double middle() const { return (start + end) * 0.5; }
        bool operator==(const Fold&) const = default;
    };

    // A closed range of x coordinates.
    struct Band {
        double lower = 0;
        double upper = 0;
        bool contains(double x) const { return lower <= x && x <= upper; }
        bool operator==(const Band&) const = default;
    };

    struct SplitColumns {
        double chat = 0;
        double gap = 0;
        bool operator==(const SplitColumns&) const = default;
    };

    static constexpr double columnsMinWidth = 840;
    static constexpr double boardMaxWidth = 420;
    static constexpr double evenColumnsBelow = 1000;
    static constexpr double splitWithBoardMinTaskWidth = 800;
    static constexpr double hingeBand = 22;

    Kind kind = Kind::stack;
    double width = 0;
    bool showsBoard = false;
    double boardWidth = 0;
    double taskWidth = 0;
    bool offersSplit = false;
    bool canSplit = false;
    std::optional<Fold> fold;
    double gutter = 0;
    double boardAsideWidth = 0;
    double boardAsideGutter = 0;

    static const ShellLayout phone;

    // The height takes no part; it is taken so callers pass the window as they have it.
    static ShellLayout resolve(double width, double height, bool regularWidth, bool regularHeight, bool wantsSplit,
        const std::optional<Fold>& fold);

    bool seated() const;
    std::optional<Band> dropDeadBand() const;
    double splitChatWidth() const;
    SplitColumns splitColumns(double pageMinX, double pageWidth) const;
    std::string logLine() const;

    bool operator==(const ShellLayout&) const = default;
};

}  // namespace quillmere::core
