#pragma once
// The desktop's front application and its windows, front to back: what a clip names as its source
// and which window it grabs.
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct FrontApplication {
    std::string name;                     // the name a person sees; empty when it has none
    std::optional<std::string> bundleId;  // the desktop-file id (firefox, google-chrome, ...)
    std::int64_t pid = 0;                 // 0 when the window does not name its process
    QImage icon;
    // The front window itself, where the desktop names it.
    std::optional<std::uint32_t> window = std::nullopt;
    // The front window is minimized: no ordinary window is on the screen and the one in front (the
    // active one, else the topmost) is one the user minimized.
    bool minimized = false;
    bool operator==(const FrontApplication&) const = default;
};

struct WindowEntry {
    std::optional<std::uint32_t> id;
    std::int64_t pid = 0;
    int layer = 0;  // 0: an ordinary window; others are panels, docks and the like
    bool operator==(const WindowEntry&) const = default;
};

class Windows {
public:
    virtual ~Windows() = default;
    // Whether this desktop lets a program see other programs' windows at all.
    virtual bool available() const = 0;
    virtual std::optional<FrontApplication> frontApplication() = 0;
    // On-screen windows without desktop elements, front to back; an unreadable list is empty.
    virtual std::vector<WindowEntry> windowsFrontToBack() = 0;

    // This desktop's windows over X11 (the window manager's active window and stacking list); not
    // available without an X11 display (a Wayland-only session, or none).
    static std::unique_ptr<Windows> desktop();
};

// Test double: the test sets the front application and the window list.
class FakeWindows final : public Windows {
public:
    bool isAvailable = true;
    std::optional<FrontApplication> front;
    std::vector<WindowEntry> windows;
    bool available() const override { return isAvailable; }
    std::optional<FrontApplication> frontApplication() override { return front; }
    std::vector<WindowEntry> windowsFrontToBack() override { return windows; }
};

}  // namespace quillmere::platform
