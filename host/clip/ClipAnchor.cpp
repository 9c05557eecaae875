/*
 * Works out a panel's top-left corner from screen geometry alone. place() picks a screen and
 * returns an anchor with a first origin; reanchor() takes that anchor again when the panel's size
 * changes. The anchor is not rounded, only the origins are, so rounding does not add up over
 * several resizes.
 */
#include "host/clip/ClipAnchor.h"

#include <algorithm>
#include <cmath>

namespace quillmere::host::ClipAnchor {
namespace {

constexpr double kFromTop = 0.16;
constexpr double kFloor = 20;

// Whole points, halves away from zero.
double whole(double value) { return std::round(value); }

// Right and bottom edges are excluded, so a cursor at x = 1920 between two adjoining screens
// belongs to the right one only.
bool holds(const QRectF& frame, QPointF point) {
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top() &&
        point.y() < frame.bottom();
}

}  // namespace

std::optional<Placement> place(
    const std::vector<Screen>& screens, std::optional<std::size_t> primary, QPointF cursor, QSizeF size) {
    if (screens.empty()) return std::nullopt;
    const Screen* screen = nullptr;
    for (const Screen& s : screens)
        if (holds(s.frame, cursor)) {
            screen = &s;
            break;
        }
    if (!screen) screen = primary && *primary < screens.size() ? &screens[*primary] : &screens.front();
    const QRectF& v = screen->visible;
    const Anchor anchor{.topY = v.top() + kFromTop * v.height(), .centerX = v.left() + v.width() * 0.5};
    // Hung from topY, but its bottom never comes closer than 20 points to the visible bottom.
    const double top = std::min(anchor.topY, v.bottom() - kFloor - size.height());
    // With a visible area from 0 to 1000, topY is 160. A panel 900 high is placed at 1000 - 20 -
    // 900 = 80 instead, while the returned anchor keeps 160.
    return Placement{anchor, QPointF(whole(anchor.centerX - size.width() * 0.5), whole(top))};
}

std::optional<QPointF> reanchor(const Anchor& anchor, QPointF origin, QSizeF size) {
    const QPointF target(whole(anchor.centerX - size.width() * 0.5), whole(anchor.topY));
    if (std::abs(target.x() - origin.x()) > 0.5 || std::abs(target.y() - origin.y()) > 0.5) return target;
    return std::nullopt;
}

}  // namespace quillmere::host::ClipAnchor
