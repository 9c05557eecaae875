#pragma once
// The floating card and toast of a clip. The controller decides what is shown and when; a panel only
// shows it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::host {

class ClipCardModel;

class ClipPanels {
public:
    virtual ~ClipPanels() = default;
    // Shows the card of `model` (replacing a shown card); `fade` is false only for the demo card.
    virtual void showCard(ClipCardModel& model, bool fade) = 0;
    virtual void closeCard() = 0;
    // Shows the toast, or changes the text of the visible one in place.
    virtual void showToast(const std::string& text) = 0;
    virtual void hideToast() = 0;
    virtual bool toastVisible() const = 0;
    // The X11 ids of our panels on the screen now: the card, the toast and any still fading out.
    virtual std::vector<std::uint32_t> windowsShown() const = 0;
    // Takes all of them off the screen at once, for a grab; the card and the toast still held come
    // back with showAfterGrab().
    virtual void hideForGrab() = 0;
    virtual void showAfterGrab() = 0;

    // Floating glass panels above every window.
    static std::unique_ptr<ClipPanels> floating();
};

}  // namespace quillmere::host
