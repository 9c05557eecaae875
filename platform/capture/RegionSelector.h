#pragma once
// The region grab's selector: one frameless window over every screen that shows the screen as it
// was when the grab began (frozen, so what the user frames is what is saved). A drag selects;
// Escape cancels. It holds the keyboard and the pointer while it is up, whatever window had focus.
#include "platform/capture/ScreenGrab.h"

#include <QImage>
#include <QRect>
#include <QWindow>

#include <functional>
#include <memory>

namespace quillmere::platform::RegionSelector {

// The picture of the virtual desktop (every screen at its place), in device pixels; null when no
// screen gave a picture.
QImage frozenDesktop(QRect& logicalGeometry, qreal& pixelRatio);

// Shows the selector over `frozen` and returns it at once. Once the user has dragged or pressed
// Escape it takes itself off the screen and `done` is called from the event loop, once. Destroying
// the selector before then takes it down without an answer.
std::unique_ptr<QWindow> select(
    const QImage& frozen, const QRect& logicalGeometry, qreal pixelRatio, std::function<void(GrabResult)> done);

// The part of `frozen` under a drag from `from` to `to` (logical points of the desktop, any
// corner first), clamped to the picture; null for a drag narrower or lower than one point.
QImage cut(const QImage& frozen, const QRect& logicalGeometry, qreal pixelRatio, QPoint from, QPoint to);

}  // namespace quillmere::platform::RegionSelector
