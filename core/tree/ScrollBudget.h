// How an item leaves a list (linger, fade, shrink, gap closing; shorter under reduced motion), and how
// often layout changes may scroll a view by themselves, per turn and per sliding window.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quillmere::core {

namespace DepartureSpec {

struct Curve {
    double delayMs = 0;
    double durationMs = 0;
    std::array<double, 4> ease{};  // cubic Bézier x1, y1, x2, y2
    bool operator==(const Curve&) const = default;
};

inline constexpr double lingerMs = 420;
inline constexpr double rowScale = 1.0;
inline constexpr double tileScale = 0.92;
inline constexpr Curve rowFade{0, 160, {0, 0, 0.2, 1}};
inline constexpr Curve rowClose{60, 240, {0.4, 0, 0.2, 1}};
inline constexpr Curve tileFade{0, 160, {0, 0, 0.2, 1}};
inline constexpr Curve tileGlide{60, 240, {0.4, 0, 0.2, 1}};
inline constexpr Curve reducedFade{0, 150, {0, 0, 0.2, 1}};
inline constexpr Curve reducedClose{150, 100, {0, 0, 1, 1}};

}  // namespace DepartureSpec

struct LayoutScrollBudget {
    enum class Answer { now, nextTurn, stop };

    std::int64_t perTurn = 0;
    std::int64_t perWindow = 0;
    double window = 0;
    std::int64_t thisTurn = 0;
    std::vector<double> granted;  // oldest first

    LayoutScrollBudget(std::int64_t perTurn, std::int64_t perWindow, double window)
        : perTurn(perTurn), perWindow(perWindow), window(window) { }

    // Grants and records a scroll when the budget allows.
    Answer ask(double at);
    void turnEnded() { thisTurn = 0; }

    bool operator==(const LayoutScrollBudget&) const = default;
};

}  // namespace quillmere::core
