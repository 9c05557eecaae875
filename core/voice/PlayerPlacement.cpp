/*
 * Computes where the player and a toast sit and how a swipe responds, keeping no state between
 * calls. Player and toast start from the same lift, so both clear the composer or quick-add bar
 * alike; the toast then rises further if the player is in its way. The swipe rules share
 * armDistance as their threshold, so the progress shown, the armed state and the commit agree.
 */
#include "core/voice/PlayerPlacement.h"

#include <algorithm>
#include <cmath>

namespace quillmere::core {
namespace {

// The inset that clears the composer on a task or a quick-add bar in the lower half of the board.
double lift(PlayerRoute route, double height, double safeBottom, std::optional<double> composerTop,
    std::optional<double> quickAddTop) {
    const double base = safeBottom + PlayerSlot::cornerMargin;
    // With a height of 800, a composer top of 700 and a safe bottom of 34, base is 54 and the
    // result is 800 - 700 + 10 = 110.
    if (route == PlayerRoute::task && composerTop)
        return std::max(base, std::round(height - *composerTop + PlayerSlot::gap));
    if (route == PlayerRoute::board && quickAddTop && *quickAddTop > height / 2)
        return std::max(base, std::round(height - *quickAddTop + PlayerSlot::gap));
    return base;
}

}  // namespace

namespace PlayerSlot {

PlayerSlotDecision decide(const PlayerSlotInput& in) {
    PlayerSlotDecision out;
    if (in.sheetPresented || in.route == PlayerRoute::other)
        out.presentation = PlayerPresentation::hidden;
    else if ((in.keyboardUp && !in.wide) || in.userCollapsed)
        out.presentation = PlayerPresentation::collapsed;
    else
        out.presentation = PlayerPresentation::card;
    out.bottomInset = lift(in.route, in.containerHeight, in.safeBottom, in.composerTop, in.quickAddTop);
    if (in.route == PlayerRoute::task && in.composerTop)
        out.anchor = PlayerAnchor::bottom;
    else
        out.anchor = in.wide ? PlayerAnchor::bottomTrailing : PlayerAnchor::bottom;
    return out;
}

}  // namespace PlayerSlot

namespace ToastSlot {

double bottom(const ToastSlotInput& in) {
    const double lifted = lift(in.route, in.height, in.safeBottom, in.composerTop, in.quickAddTop);
    if (!in.player) return lifted;
    const double toastWidth = std::min(in.width - 2 * side, maxWidth);
    const double left = (in.width - toastWidth) / 2;
    const double right = left + toastWidth;
    // Edges that merely touch do not overlap: at a width of 390 the toast spans 12 to 378, and a
    // player starting at 378 does not lift it.
    if (in.player->left < right && left < in.player->right) {
        const double base = in.safeBottom + PlayerSlot::cornerMargin;
        return std::max(lifted, std::max(base, std::round(in.height - in.player->top + PlayerSlot::gap)));
    }
    return lifted;
}

}  // namespace ToastSlot

namespace SwipeToListen {

double rubber(double x, double limit) {
    if (!(x > 0) || !(limit > 0)) return 0;
    // Starts at 0.55 of x and nears limit without reaching it: with both at 64 the result is about
    // 22.7.
    return limit * (1 - 1 / (x * 0.55 / limit + 1));
}

// The clamp takes over below a width of 350 and above 600; at 390 the distance is 62.4.
double armDistance(double width) { return std::clamp(width * 0.16, 56.0, 96.0); }

double progress(double travel, double width) {
    if (!(width > 0)) return 0;
    return std::clamp(travel / armDistance(width), 0.0, 1.0);
}

bool armed(double travel, double width) { return width > 0 && travel >= armDistance(width); }

bool commits(double travel, double velocity, double width) {
    if (!(width > 0)) return false;
    // Past the threshold only a backward speed of 300 or more cancels; short of it, a flick needs
    // both enough speed and enough travel.
    if (travel >= armDistance(width)) return velocity > -cancelVelocity;
    return velocity >= flickVelocity && travel >= flickTravel;
}

double reveal(double travel, double width, bool empty) {
    if (!(travel > 0) || !(width > 0)) return 0;
    if (empty) return rubber(travel, emptyStretch);
    const double arm = armDistance(width);
    if (travel <= arm) return travel;
    // Continues from arm, so the movement has no jump where the resistance begins.
    return arm + rubber(travel - arm, stretch);
}

double giveWay(double reveal) {
    if (!(reveal > 0)) return 0;
    return std::min(reveal / 6, 12.0);
}

PlayKind target(
    bool chatFull, bool sideBySide, bool composerFocused, bool canvasHasText, bool pagePlays, bool hasReply) {
    if (chatFull || (sideBySide && composerFocused) || (hasReply && !canvasHasText && !pagePlays))
        return PlayKind::reply;
    return PlayKind::canvas;
}

}  // namespace SwipeToListen

}  // namespace quillmere::core
