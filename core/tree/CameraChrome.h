// The camera screen of the touch clients: on which side its controls sit, and wiring the preview's
// rotation handling exactly once, when both the preview layer and the capture device are ready.
#pragma once

namespace quillmere::core {

namespace CameraChrome {
enum class Placement { bottom, leading, trailing };
enum class Turn { portrait, portraitUpsideDown, landscapeLeft, landscapeRight, unknown };

Placement placement(double width, double height, Turn turn);
}  // namespace CameraChrome

struct CameraRotationGate {
    bool hasLayer = false;
    bool hasDevice = false;
    bool wired = false;

    // Each true exactly once: for the second of the two to become ready.
    bool layerReady();
    bool deviceReady();

    bool operator==(const CameraRotationGate&) const = default;
};

}  // namespace quillmere::core
