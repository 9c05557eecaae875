#pragma once
// The desktop's clip panels (the card and the toast as floating glass windows).
#include "host/clip/ClipCardView.h"
#include "host/clip/ClipPanel.h"
#include "host/clip/ClipPanels.h"
#include "host/clip/ClipToastView.h"

#include <QPointer>

#include <vector>

namespace quillmere::host {

// The desktop's panels: the card in a panel of radius 22 that takes the keyboard, the toast in a
// capsule that never does; each fades in and, once let go, fades out and is deleted.
class ClipFloatingPanels final : public ClipPanels {
public:
    ClipFloatingPanels();
    ~ClipFloatingPanels() override;

    void showCard(ClipCardModel& model, bool fade) override;
    void closeCard() override;
    void showToast(const std::string& text) override;
    void hideToast() override;
    bool toastVisible() const override;
    std::vector<std::uint32_t> windowsShown() const override;
    void hideForGrab() override;
    void showAfterGrab() override;

    ClipPanel* cardPanel() const { return card_; }
    ClipPanel* toastPanel() const { return toast_; }

    static constexpr int kCardIn = 180;
    static constexpr int kCardOut = 160;
    static constexpr int kToastFade = 200;

private:
    void fadeIn(ClipPanel* panel, int ms);
    // Every panel of ours that is visible.
    std::vector<QPointer<ClipPanel>> all() const;
    void letGo(ClipPanel* panel, int ms);

    QPointer<ClipPanel> card_;
    QPointer<ClipCardView> cardView_;
    QPointer<ClipPanel> toast_;
    // Owned by the toast's panel, which its view draws in until the panel is gone.
    QPointer<ClipToastModel> toastText_;
    // Panels fading out; whatever is left goes with this object.
    std::vector<QPointer<ClipPanel>> leaving_;
    // The card and toast taken off the screen for a grab.
    std::vector<QPointer<ClipPanel>> hiddenForGrab_;
};

}  // namespace quillmere::host
