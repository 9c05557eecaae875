#pragma once
// A picture of one window or of a region the user drags. Main thread only: grabbing talks to the
// display. A null image means the desktop gave none.
#include <QImage>

#include <cstdint>
#include <memory>
#include <variant>

namespace quillmere::platform {

struct GrabCancelled {
    bool operator==(const GrabCancelled&) const = default;
};

using GrabResult = std::variant<QImage, GrabCancelled>;

class ScreenGrab {
public:
    virtual ~ScreenGrab() = default;
    virtual QImage grabWindow(std::uint32_t windowId) = 0;
    // Waits for the user's drag; Escape cancels.
    virtual GrabResult grabRegion() = 0;

    // This desktop's grabs: Qt's screen grab and our own region selector on X11; without an X11
    // display (a Wayland-only session, or none) every grab gives no image.
    static std::unique_ptr<ScreenGrab> desktop();
};

// Test double: answers the images the test set and counts the grabs.
class FakeScreenGrab final : public ScreenGrab {
public:
    QImage window;
    GrabResult region = GrabCancelled{};
    int windowGrabs = 0;
    int regionGrabs = 0;
    std::uint32_t lastWindow = 0;
    QImage grabWindow(std::uint32_t windowId) override {
        ++windowGrabs;
        lastWindow = windowId;
        return window;
    }
    GrabResult grabRegion() override {
        ++regionGrabs;
        return region;
    }
};

}  // namespace quillmere::platform
