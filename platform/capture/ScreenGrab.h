#pragma once
// A picture of one window or of a region the user drags. Main thread only: grabbing talks to the
// display. A null image means the desktop gave none.
#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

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
    // Takes windows of this program out of the next grab: `hide` takes them off the screen (they are
    // named by their X11 ids in `ours`); this returns once the display shows none of them and what
    // they covered of `target` (a window, or the whole screen when none) has been drawn again by its
    // owners, or after kClearLimit when an owner does not draw.
    virtual void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) = 0;
    static constexpr std::chrono::milliseconds kClearLimit{1000};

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
    bool windowFails = false;  // the window grab throws a std::runtime_error, as a display that went away
    QImage grabWindow(std::uint32_t windowId) override {
        ++windowGrabs;
        lastWindow = windowId;
        if (windowFails) throw std::runtime_error("the display went away");
        return window;
    }
    GrabResult grabRegion() override {
        ++regionGrabs;
        return region;
    }
    // What each clearing was asked, and whether it came before the grab that followed it.
    struct Clearing {
        std::vector<std::uint32_t> ours;
        std::optional<std::uint32_t> target;
        int grabsBefore = 0;
    };
    std::vector<Clearing> clearings;
    void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) override {
        clearings.push_back({ours, target, windowGrabs + regionGrabs});
        hide();
    }
};

}  // namespace quillmere::platform
