/*
 * Declares value types that carry a screen's layout into the placement rules and a decision back
 * out, together with the swipe functions and their tuning constants. A caller fills an input
 * struct afresh from the current layout; the defaulted comparisons let it tell whether an input or
 * a decision has changed. The toast rule takes the player's actual frame, so the player has to be
 * placed before the toast. The enums also get wire names here, which must stay in step with their
 * enumerators.
 */
#pragma once
// Where a touch client's audio player and its toasts sit, and the maths of the swipe that starts
// listening. All lengths are the client's layout points in the screen's container: a top from the
// container's top edge, a bottom inset from its bottom edge. Pure rules.
#include "core/documents/WireCoding.h"
#include "core/voice/SpeakStream.h"

#include <optional>

namespace quillmere::core {

enum class PlayerRoute { board, task, other };
enum class PlayerPresentation { hidden, collapsed, card };
enum class PlayerAnchor { bottom, bottomTrailing };

namespace wire {
// The array size is written out, so a new enumerator needs both its pair here and a larger count.
template <> struct EnumTable<PlayerRoute> {
    static constexpr std::array<std::pair<PlayerRoute, std::string_view>, 3> entries{{
        {PlayerRoute::board, "board"},
        {PlayerRoute::task, "task"},
        {PlayerRoute::other, "other"},
    }};
    static constexpr std::optional<PlayerRoute> fallback = std::nullopt;
};
template <> struct EnumTable<PlayerPresentation> {
    static constexpr std::array<std::pair<PlayerPresentation, std::string_view>, 3> entries{{
        {PlayerPresentation::hidden, "hidden"},
        {PlayerPresentation::collapsed, "collapsed"},
        {PlayerPresentation::card, "card"},
    }};
    static constexpr std::optional<PlayerPresentation> fallback = std::nullopt;
};
template <> struct EnumTable<PlayerAnchor> {
    static constexpr std::array<std::pair<PlayerAnchor, std::string_view>, 2> entries{{
        {PlayerAnchor::bottom, "bottom"},
        {PlayerAnchor::bottomTrailing, "bottomTrailing"},
    }};
    static constexpr std::optional<PlayerAnchor> fallback = std::nullopt;
};
}  // namespace wire

struct PlayerSlotInput {
    PlayerRoute route = PlayerRoute::board;
    bool keyboardUp = false;
    bool sheetPresented = false;
    // Read only on the task route, where its presence also fixes the anchor to the bottom, even on
    // a wide screen.
    std::optional<double> composerTop;
    // Read only on the board route, and only when it lies below half the container's height; a bar
    // higher up needs no clearing.
    std::optional<double> quickAddTop;
    double containerHeight = 0;
    double safeBottom = 0;
    // Keeps the card open while the keyboard is up, and moves the anchor to the trailing corner
    // unless a task's composer is present.
    bool wide = false;
    // Collapses the player on wide screens too, but a sheet or the other route still hides it.
    bool userCollapsed = false;
    bool operator==(const PlayerSlotInput&) const = default;
};

struct PlayerSlotDecision {
    PlayerPresentation presentation = PlayerPresentation::hidden;
    PlayerAnchor anchor = PlayerAnchor::bottom;
    double bottomInset = 0;
    bool operator==(const PlayerSlotDecision&) const = default;
};

struct ToastSlotInput {
    // The player's frame: its top edge and its left and right edges.
    struct Player {
        double top = 0;
        double left = 0;
        double right = 0;
        bool operator==(const Player&) const = default;
    };

    PlayerRoute route = PlayerRoute::board;
    double width = 0;
    double height = 0;
    double safeBottom = 0;
    std::optional<double> composerTop;
    std::optional<double> quickAddTop;
    // Without a player the toast uses the lift for the composer or quick-add bar alone.
    std::optional<Player> player;
    bool operator==(const ToastSlotInput&) const = default;
};

namespace PlayerSlot {
inline constexpr double gap = 10;
// Added to the safe bottom, this is the least inset for the player and for toasts.
inline constexpr double cornerMargin = 20;
PlayerSlotDecision decide(const PlayerSlotInput& input);
}  // namespace PlayerSlot

namespace ToastSlot {
inline constexpr double maxWidth = 440;
// Taken off both sides, so a toast reaches maxWidth once the screen is 464 wide.
inline constexpr double side = 12;
double bottom(const ToastSlotInput& input);
}  // namespace ToastSlot

namespace SwipeToListen {
inline constexpr double edgeWidth = 28;
inline constexpr double flickVelocity = 350;
inline constexpr double flickTravel = 24;
// A magnitude: commits compares the velocity with its negative, as a backward swipe has a negative
// velocity.
inline constexpr double cancelVelocity = 300;
// The most a reveal can approach beyond the arm distance; emptyStretch bounds the whole reveal
// when there is nothing to play.
inline constexpr double stretch = 64;
inline constexpr double emptyStretch = 36;

double rubber(double distance, double limit);
double armDistance(double width);
double progress(double travel, double width);
bool armed(double travel, double width);
bool commits(double travel, double velocity, double width);
double reveal(double travel, double width, bool empty);
double giveWay(double reveal);
PlayKind target(
    bool chatFull, bool sideBySide, bool composerFocused, bool canvasHasText, bool pagePlays, bool hasReply);
}  // namespace SwipeToListen

}  // namespace quillmere::core
