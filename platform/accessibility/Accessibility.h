#pragma once
// The desktop's accessibility tree, as far as a clip reads it: the front application's focused
// window and element, and for each element its role group, value, name, children, selected text,
// document address and page address. Every answer is optional: an element that does not answer,
// or an attribute of another type, reads as none. Used from one worker thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// The role groups a reader tells apart; every other role is `other`, an element without one `none`.
enum class AccessibleRole { none, webDocument, grouping, window, other };

class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    virtual AccessibleRole role() const = 0;
    virtual std::optional<std::string> value() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual std::vector<std::shared_ptr<const AccessibleElement>> children() const = 0;
    // The children in order, each read as a walk reaches it (a program may hand over a long list one
    // child per call), until `each` answers false; a walk that stops early reads no more of them.
    virtual void forEachChild(const std::function<bool(const std::shared_ptr<const AccessibleElement>&)>& each) const {
        for (const auto& child : children())
            if (!each(child)) return;
    }
    virtual std::optional<std::string> selectedText() const = 0;
    // The document a window shows, as the application names it (a path or an address).
    virtual std::optional<std::string> documentAddress() const = 0;
    // The address of a web document.
    virtual std::optional<std::string> url() const = 0;
};

using AccessibleElementRef = std::shared_ptr<const AccessibleElement>;

class AccessibleApplication {
public:
    virtual ~AccessibleApplication() = default;
    virtual AccessibleElementRef focusedWindow() const = 0;
    virtual AccessibleElementRef focusedElement() const = 0;
    // Asks the application to publish its whole tree (browsers build it lazily); errors are ignored.
    virtual void exposeFullTree() = 0;
    // Asked before every call to the program, through this application and every element read from
    // it: `left` answers how long reads may still take; no call waits longer than that, and once
    // nothing is left reads answer none (no children, no text) at once. Unset, reads
    // are bounded only by each call's own time-out.
    virtual void setBudget(std::function<std::chrono::milliseconds()> left) = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether this program may read other programs' trees; with `prompt` the desktop may ask the user.
    virtual bool trusted(bool prompt) = 0;
    virtual std::shared_ptr<AccessibleApplication> application(std::int64_t pid) = 0;

    // This desktop's tree over AT-SPI (the accessibility bus; a short list of children in one call):
    // trusted while the session's accessibility bus answers and
    // the session has accessibility switched on (nothing here asks or switches it on). Without an
    // X11 display (a Wayland-only session, or none) it is not available: never trusted, no
    // applications. A password field's text is never read, whatever its program exposes.
    static std::unique_ptr<Accessibility> desktop();
};

}  // namespace quillmere::platform
