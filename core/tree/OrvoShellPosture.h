#pragma once
// Which of five postures an Orvo client window's shell takes and which of its pieces show, from the
// window's resolved layout and the facts of the moment; the bottom bar's place around a vertical
// fold; a side column beside the content; and a one-line description for the client's log. Pure.
#include "core/tree/ShellLayout.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::core {

struct OrvoShellPosture {
    enum class Kind { phone, wide, column, tall, hidden };
    enum class Edge { leading, trailing };

    struct Bar {
        double minX = 0;
        double width = 0;
        double maxX() const { return minX + width; }
        bool operator==(const Bar&) const = default;
    };

    static constexpr double barInset = 16;
    static constexpr double barMaxWidth = 520;
    static constexpr double columnMinWidth = 44;
    static constexpr double tallMinWidth = 600;
    static constexpr double sidebarWidthFull = 200;
    static constexpr double fullSidebarMinWidth = 1100;
    static constexpr double railWidth = 76;

    Kind kind = Kind::phone;
    bool titledHeader = false;
    bool floatingHeader = false;
    bool largeTitle = false;
    bool bottomBar = false;
    bool bottomPill = false;
    bool sidebar = false;
    std::optional<Edge> column;
    bool columnActions = false;

    bool operator==(const OrvoShellPosture&) const = default;

    static OrvoShellPosture resolve(const ShellLayout& layout, bool regularHeight, std::optional<Edge> verticalEdge,
        double sideInset, bool pushed, bool keyboard, bool phoneFloats);
    static double sidebarWidth(double window);
    static Bar bar(double width, const std::optional<ShellLayout::Fold>& fold, double maxWidth = barMaxWidth);
    // The column and the content.
    static std::pair<Bar, Bar> columnAndContent(Edge edge, double width, double leading, double trailing);

    std::string logLine() const;
};

std::string_view toString(OrvoShellPosture::Kind kind);
std::string_view toString(OrvoShellPosture::Edge edge);

}  // namespace quillmere::core
