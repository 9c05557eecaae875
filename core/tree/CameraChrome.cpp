/*
 * Picks the side of the controls from the window's shape, and latches two readiness signals that
 * may arrive in either order, so that a single call returns true.
 */
#include "core/tree/CameraChrome.h"

namespace quillmere::core {

CameraChrome::Placement CameraChrome::placement(double width, double height, Turn turn) {
    // Only a width above the height counts as landscape, so a square 500 by 500 gives bottom.
    if (height < width) return turn == Turn::landscapeLeft ? Placement::leading : Placement::trailing;
    return Placement::bottom;
}

bool CameraRotationGate::layerReady() {
    hasLayer = true;
    if (hasDevice && !wired) return wired = true;
    return false;
}

bool CameraRotationGate::deviceReady() {
    hasDevice = true;
    if (hasLayer && !wired) return wired = true;
    return false;
}

}  // namespace quillmere::core
