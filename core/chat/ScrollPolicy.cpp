/*
 * Turns each scroll event into the next pinned and unseen flags and one action for the view.
 * reduce picks the branch by the variant's type and stores nothing, so the caller must pass the
 * returned state into the next call. chip reads that same state, and tolerance computes a distance
 * of the kind reduce takes as its last argument.
 */
#include "core/chat/ScrollPolicy.h"

#include <cmath>

#include "core/documents/Overloaded.h"

namespace quillmere::core::ScrollPolicy {

Reduced reduce(const ScrollState& s, const ScrollEventValue& event, double tolerance) {
    const bool P = s.pinned;
    const bool U = s.unseen;
    using A = ScrollAction;
    return std::visit(Overloaded{
                          [&](const ScrollEvent::UserScroll& e) -> Reduced {
                              // A distance that is not a number is not within the tolerance.
                              if (e.distanceFromBottom <= tolerance) return {{true, false}, A::none};
                              return {{false, U}, A::read};
                          },
                          [&](const ScrollEvent::Content& e) -> Reduced {
                              // While pinned, unseen is passed on unchanged. Starting from the
                              // initial state it is false here, because the branches that newly
                              // pin the view also clear it.
                              if (P) return {{true, U}, A::pin};
                              const bool arrived =
                                  e.change == ScrollContentChange::append || e.change == ScrollContentChange::grow;
                              // Only append and grow raise the flag; above, shrink and layout
                              // leave it as it was.
                              return {{false, arrived ? true : U}, A::hold};
                          },
                          [&](const ScrollEvent::Compose& e) -> Reduced {
                              if (e.keyboard) return {{true, false}, A::pin};
                              return {{P, U}, A::none};
                          },
                          [&](const ScrollEvent::Open&) -> Reduced {
                              return {{true, false}, A::pin};
                          },
                          [&](const ScrollEvent::Viewport&) -> Reduced {
                              return {{P, U}, P ? A::pin : A::hold};
                          },
                          [&](const ScrollEvent::Send&) -> Reduced {
                              return {{true, false}, A::pin};
                          },
                          [&](const ScrollEvent::Chip&) -> Reduced {
                              return {{true, false}, A::animate};
                          },
                          [&](const ScrollEvent::Earlier&) -> Reduced {
                              // Unpins even a view that was at the bottom, so a Content event
                              // right after it gives hold instead of pin.
                              return {{false, U}, A::anchor};
                          },
                          [&](const ScrollEvent::Answer&) -> Reduced {
                              return {{P, U}, A::none};
                          },
                      },
        event);
}

ScrollChip chip(const ScrollState& state) {
    if (state.pinned) return ScrollChip::none;
    return state.unseen ? ScrollChip::new_ : ScrollChip::latest;
}

// A body size of 17 gives 68: a distance of 68 still pins, 69 does not.
double tolerance(double bodyFontSize) { return std::round(4.0 * bodyFontSize); }

}  // namespace quillmere::core::ScrollPolicy
