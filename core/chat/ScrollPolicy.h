// Whether the chat view follows the newest content, leaves the reader where they are, and which
// chip it offers to jump back down. A pure reducer: the view keeps the state and applies the action.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct ScrollState {
    bool pinned = true;
    bool unseen = false;
    static constexpr ScrollState initial() { return {true, false}; }
    bool operator==(const ScrollState&) const = default;
};

enum class ScrollContentChange { append, grow, above, shrink, layout };
enum class ScrollAction { none, pin, hold, read, animate, anchor };
// `new_` is the case whose text is "new".
enum class ScrollChip { none, latest, new_ };

namespace wire {
template <> struct EnumTable<ScrollContentChange> {
    using C = ScrollContentChange;
    static constexpr std::array<std::pair<C, std::string_view>, 5> entries{
        {{C::append, "append"}, {C::grow, "grow"}, {C::above, "above"}, {C::shrink, "shrink"}, {C::layout, "layout"}}};
    static constexpr std::optional<C> fallback = std::nullopt;
};
template <> struct EnumTable<ScrollAction> {
    using A = ScrollAction;
    static constexpr std::array<std::pair<A, std::string_view>, 6> entries{{{A::none, "none"}, {A::pin, "pin"},
        {A::hold, "hold"}, {A::read, "read"}, {A::animate, "animate"}, {A::anchor, "anchor"}}};
    static constexpr std::optional<A> fallback = std::nullopt;
};
template <> struct EnumTable<ScrollChip> {
    using C = ScrollChip;
    static constexpr std::array<std::pair<C, std::string_view>, 3> entries{
        {{C::none, "none"}, {C::latest, "latest"}, {C::new_, "new"}}};
    static constexpr std::optional<C> fallback = std::nullopt;
};
}  // namespace wire

namespace ScrollEvent {
struct UserScroll {
    double distanceFromBottom = 0;  // points
    bool operator==(const UserScroll&) const = default;
};
struct Content {
    ScrollContentChange change = ScrollContentChange::append;
    bool operator==(const Content&) const = default;
};
struct Compose {
    bool keyboard = false;
    bool operator==(const Compose&) const = default;
};
#define QUILLMERE_SCROLL_EVENT(name)                                                                                   \
    struct name {                                                                                                      \
        bool operator==(const name&) const = default;                                                                  \
    }
QUILLMERE_SCROLL_EVENT(Open);
QUILLMERE_SCROLL_EVENT(Viewport);
QUILLMERE_SCROLL_EVENT(Send);
QUILLMERE_SCROLL_EVENT(Chip);
QUILLMERE_SCROLL_EVENT(Earlier);
QUILLMERE_SCROLL_EVENT(Answer);
#undef QUILLMERE_SCROLL_EVENT
}  // namespace ScrollEvent

using ScrollEventValue =
    std::variant<ScrollEvent::UserScroll, ScrollEvent::Content, ScrollEvent::Compose, ScrollEvent::Open,
        ScrollEvent::Viewport, ScrollEvent::Send, ScrollEvent::Chip, ScrollEvent::Earlier, ScrollEvent::Answer>;

namespace ScrollPolicy {

struct Reduced {
    ScrollState state;
    ScrollAction action = ScrollAction::none;
    bool operator==(const Reduced&) const = default;
};

Reduced reduce(const ScrollState& state, const ScrollEventValue& event, double tolerance);
ScrollChip chip(const ScrollState& state);
// Four times the body font size, rounded to the nearest whole point (halves away from zero).
double tolerance(double bodyFontSize);

}  // namespace ScrollPolicy

}  // namespace quillmere::core
