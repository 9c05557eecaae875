#pragma once
// The program's two system-wide hot keys: id 1 (control-alt-T, the front window) and id 2
// (control-alt-shift-T, a region). Presses arrive on the main thread.
#include <functional>
#include <memory>
#include <string>

namespace quillmere::platform {

class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Registers both keys for the life of the process; `pressed` gets the key's id. Keys that cannot
    // be registered are reported once through `log`, saying why: another program holds them, or the
    // keyboard has no key for T.
    virtual void install(std::function<void(int id)> pressed, std::function<void(const std::string&)> log) = 0;

    // This desktop's keys: passive grabs on the X11 root window. Without an X11 display (a
    // Wayland-only session, or none) nothing can be registered and nothing is.
    static std::unique_ptr<HotKeys> desktop();
};

// Test double: a test presses a key by its id.
class FakeHotKeys final : public HotKeys {
public:
    void install(std::function<void(int id)> pressed, std::function<void(const std::string&)>) override {
        pressed_ = std::move(pressed);
    }
    bool installed() const { return static_cast<bool>(pressed_); }
    void press(int id) {
        if (pressed_) pressed_(id);
    }

private:
    std::function<void(int)> pressed_;
};

}  // namespace quillmere::platform
