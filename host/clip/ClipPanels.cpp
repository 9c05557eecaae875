/*
 * Owns at most one current card and one current toast, each in its own ClipPanel, held by QPointer
 * because a faded panel deletes itself. Closing moves a panel into leaving_, where it fades out,
 * so a new one can be shown meanwhile. Calls that list or hide windows go through all(), which
 * joins the current and the fading panels.
 */
#include "host/clip/ClipFloatingPanels.h"

#include <QPropertyAnimation>

#include <algorithm>

namespace quillmere::host {

std::unique_ptr<ClipPanels> ClipPanels::floating() { return std::make_unique<ClipFloatingPanels>(); }

ClipFloatingPanels::ClipFloatingPanels() = default;

ClipFloatingPanels::~ClipFloatingPanels() {
    // Panels have no Qt parent, so they are deleted here; one already gone is a null pointer, and
    // deleting that does nothing.
    delete card_.data();
    delete toast_.data();
    for (auto& panel : leaving_) delete panel.data();
}

void ClipFloatingPanels::fadeIn(ClipPanel* panel, int ms) {
    // Opacity is zeroed before the caller shows the panel, or it would flash at full strength.
    panel->setWindowOpacity(0);
    auto* in = new QPropertyAnimation(panel, "windowOpacity", panel);
    in->setDuration(ms);
    in->setStartValue(0.0);
    in->setEndValue(1.0);
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

void ClipFloatingPanels::letGo(ClipPanel* panel, int ms) {
    if (!panel) return;
    // Entries whose panels are already deleted are dropped here, which keeps the list from
    // growing.
    std::erase_if(leaving_, [](const QPointer<ClipPanel>& p) { return p.isNull(); });
    leaving_.emplace_back(panel);
    // Never deleted at once: the call may come from inside the panel's own view.
    auto* out = new QPropertyAnimation(panel, "windowOpacity", panel);
    out->setDuration(ms);
    // Starts from the present opacity, so closing during the fade-in does not jump to full.
    out->setStartValue(panel->windowOpacity());
    out->setEndValue(0.0);
    QObject::connect(out, &QPropertyAnimation::finished, panel, [panel] {
        panel->hide();
        panel->deleteLater();
    });
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

void ClipFloatingPanels::showCard(ClipCardModel& model, bool fade) {
    if (card_) {
        // Detached before the new view is made, since deleteLater() keeps the old view alive until
        // control returns to the event loop.
        if (cardView_) cardView_->detach();
        QPointer<ClipPanel> old = card_;
        card_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    auto* view = new ClipCardView(model);
    auto* panel = new ClipPanel(22, view, ClipPanel::Focus::takes);
    cardView_ = view;
    card_ = panel;
    panel->anchor();
    if (fade) fadeIn(panel, kCardIn);
    panel->show();
    panel->raise();
    panel->activateWindow();
    view->focusField();
}

void ClipFloatingPanels::closeCard() {
    if (!card_) return;
    if (cardView_) cardView_->detach();
    ClipPanel* panel = card_;
    card_ = nullptr;
    cardView_ = nullptr;
    letGo(panel, kCardOut);
}

void ClipFloatingPanels::showToast(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (toast_ && toastText_ && toast_->isVisible()) {
        toastText_->setText(shown);
        // Placed anew because the new text can change the size, and the mouse may be on another
        // screen.
        toast_->anchor();
        return;
    }
    if (toast_) letGo(toast_, 0);
    auto* model = new ClipToastModel(shown);
    auto* panel = new ClipPanel(999, new ClipToastView(*model), ClipPanel::Focus::never);
    // The panel owns the model, so it lives as long as the view that reads it.
    model->setParent(panel);
    toast_ = panel;
    toastText_ = model;
    panel->anchor();
    fadeIn(panel, kToastFade);
    panel->show();
}

void ClipFloatingPanels::hideToast() {
    if (!toast_) return;
    ClipPanel* panel = toast_;
    toast_ = nullptr;
    toastText_ = nullptr;
    letGo(panel, kToastFade);
}

bool ClipFloatingPanels::toastVisible() const { return toast_ && toast_->isVisible(); }

std::vector<QPointer<ClipPanel>> ClipFloatingPanels::all() const {
    std::vector<QPointer<ClipPanel>> panels = leaving_;
    panels.emplace_back(card_);
    panels.emplace_back(toast_);
    std::erase_if(panels, [](const QPointer<ClipPanel>& p) { return p.isNull() || !p->isVisible(); });
    return panels;
}

std::vector<std::uint32_t> ClipFloatingPanels::windowsShown() const {
    std::vector<std::uint32_t> ids;
    for (const auto& panel : all()) ids.push_back(static_cast<std::uint32_t>(panel->winId()));
    return ids;
}

void ClipFloatingPanels::hideForGrab() {
    hiddenForGrab_.clear();
    // all() returns a copy, so hiding panels does not disturb the loop.
    for (const auto& panel : all()) {
        // A panel fading out stays hidden; its fade still deletes it.
        if (panel == card_ || panel == toast_) hiddenForGrab_.push_back(panel);
        panel->hide();
    }
}

void ClipFloatingPanels::showAfterGrab() {
    for (const auto& panel : hiddenForGrab_) {
        // Only what is still held comes back: a card closed or a toast hidden meanwhile stays away.
        if (!panel || (panel != card_ && panel != toast_)) continue;
        panel->show();
        if (panel == card_) {
            panel->raise();
            panel->activateWindow();
        }
    }
    hiddenForGrab_.clear();
}

}  // namespace quillmere::host
