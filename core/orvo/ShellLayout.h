#pragma once
// The resolved layout of a client window as the window-shell posture reads it: its kind, width,
// whether the board shows, and a fold or hinge band across the window.
#include <optional>

namespace quillmere::core {

struct ShellLayout {
    enum class Kind { stack, columns };

    struct Fold {
        enum class Axis { vertical, horizontal };
        Axis axis = Axis::vertical;
        double start = 0;  // points from the window's leading edge
        double end = 0;
        bool operator==(const Fold&) const = default;
    };

    Kind kind = Kind::stack;
    double width = 0;  // points
    bool showsBoard = false;
    std::optional<Fold> fold;

    bool operator==(const ShellLayout&) const = default;
};

}  // namespace quillmere::core
