#pragma once
// Where a clip panel stands: hung from a point 16 % of the visible height below the top of the
// screen under the mouse, centred, and kept there while its content grows or shrinks. Qt's screen
// coordinates grow downward, so the panel's origin is its top-left corner.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace quillmere::host::ClipAnchor {

struct Screen {
    QRectF frame;    // the whole screen
    QRectF visible;  // without panels and docks
};

struct Anchor {
    double topY = 0;     // the panel's top edge
    double centerX = 0;  // the panel's horizontal centre
    bool operator==(const Anchor&) const = default;
};

struct Placement {
    Anchor anchor;
    QPointF origin;
};

// The first screen whose frame holds the cursor, else the primary one, else the first; none
// without screens (the panel then stays where it is).
std::optional<Placement> place(
    const std::vector<Screen>& screens, std::optional<std::size_t> primary, QPointF cursor, QSizeF size);
// The origin that keeps `anchor` for a panel of `size` now at `origin`; none when that is within
// half a point of where it stands. No floor here: a grown panel keeps its top edge.
std::optional<QPointF> reanchor(const Anchor& anchor, QPointF origin, QSizeF size);

}  // namespace quillmere::host::ClipAnchor
