#pragma once
// Whether screenshots, screen recording and screen sharing may show a window's content: reading a
// window's sharing state and setting it, so a caller can keep a window out of capture and put it
// back as it was. Windows are named by an opaque handle the caller chooses (one per window).
//
// Neither X11 nor Wayland lets a program keep its own windows out of a capture, so the desktop's
// backend answers "not available" to everything; the recording double stands in for a desktop that
// can, so the callers' record-and-restore logic is tested.

#include <cstdint>
#include <map>
#include <optional>

namespace quillmere::platform {

enum class WindowSharing { none, readOnly, readWrite };

class CaptureGuard {
public:
    using Window = std::uintptr_t;
    virtual ~CaptureGuard() = default;
    // The window's sharing state, or nothing when this desktop cannot tell.
    virtual std::optional<WindowSharing> sharing(Window window) const = 0;
    // Sets the window's sharing state; false when this desktop cannot.
    virtual bool setSharing(Window window, WindowSharing value) = 0;

    // The desktop's backend.
    static CaptureGuard& system();
};

// The desktop's backend: nothing can be read or set.
class UnavailableCaptureGuard final : public CaptureGuard {
public:
    std::optional<WindowSharing> sharing(Window) const override { return std::nullopt; }
    bool setSharing(Window, WindowSharing) override { return false; }
};

// Test double: every window reads `initial` until set; the test can inspect and preset states.
class RecordingCaptureGuard final : public CaptureGuard {
public:
    WindowSharing initial = WindowSharing::readOnly;
    std::map<Window, WindowSharing> states;
    std::optional<WindowSharing> sharing(Window window) const override {
        const auto it = states.find(window);
        return it == states.end() ? initial : it->second;
    }
    bool setSharing(Window window, WindowSharing value) override {
        states[window] = value;
        return true;
    }
};

}  // namespace quillmere::platform
