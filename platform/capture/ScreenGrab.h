#pragma once
// A picture of one window or of a region the user drags. Main thread only: grabbing talks to the
// display. A null image means the desktop gave none.
#include <QCoreApplication>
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

// A window that no longer exists (or was withdrawn) by the time it is grabbed, and one the user has
// minimized: neither has a picture to give.
struct WindowGone {
    bool operator==(const WindowGone&) const = default;
};
struct WindowMinimized {
    bool operator==(const WindowMinimized&) const = default;
};
using WindowGrab = std::variant<QImage, WindowGone, WindowMinimized>;

class ScreenGrab {
public:
    virtual ~ScreenGrab() = default;
    // The window's own contents, whatever is drawn above it, cut to the part on the screen.
    virtual WindowGrab grabWindow(std::uint32_t windowId) = 0;
    // Shows the selector and returns at once; `done` is called later from the event loop with the
    // user's drag or the cancel (Escape). One selection at a time: the caller waits for its answer.
    // Destroying the grab takes the selector down without calling `done`.
    virtual void grabRegion(std::function<void(GrabResult)> done) = 0;
    // Takes windows of this program out of the next grab: `hide` takes them off the screen (they are
    // named by their X11 ids in `ours`). For a window (`target`) whose own contents are read, it
    // returns at once; for the whole screen it returns once the display has been painted again
    // where they were after they went, or after kClearLimit.
    virtual void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) = 0;
    static constexpr std::chrono::milliseconds kClearLimit{1000};
    // While on, every window on the screen keeps its own contents, so what our panels cover is never
    // lost: a program that is stopped or busy, or our own blocked windows, still have their pictures
    // when the panels go. A compositor already keeps them; without one the display is asked to.
    virtual void keepContents(bool on) { (void)on; }

    // This desktop's grabs: Qt's screen grab and our own region selector on X11; without an X11
    // display (a Wayland-only session, or none) every grab gives no image.
    static std::unique_ptr<ScreenGrab> desktop();
};

// Test double: answers the images the test set and counts the grabs.
class FakeScreenGrab final : public ScreenGrab {
public:
    WindowGrab window;
    GrabResult region = GrabCancelled{};
    // The region's answer comes through a queued call, as the selector's does, instead of at once.
    bool regionLater = false;
    int windowGrabs = 0;
    int regionGrabs = 0;
    std::uint32_t lastWindow = 0;
    bool windowFails = false;  // the window grab throws a std::runtime_error, as a display that went away
    std::vector<bool> kept;    // every keepContents() asked, in order
    WindowGrab grabWindow(std::uint32_t windowId) override {
        ++windowGrabs;
        lastWindow = windowId;
        if (windowFails) throw std::runtime_error("the display went away");
        return window;
    }
    void grabRegion(std::function<void(GrabResult)> done) override {
        ++regionGrabs;
        if (!regionLater) {
            done(region);
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), answer = region] { done(answer); },
            Qt::QueuedConnection);
    }
    void keepContents(bool on) override { kept.push_back(on); }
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
