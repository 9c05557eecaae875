/*
 * Drops grants that have aged out, then checks the window limit before the turn limit, so nextTurn
 * means the window still had room.
 */
#include "core/tree/ScrollBudget.h"

#include <algorithm>

namespace quillmere::core {

LayoutScrollBudget::Answer LayoutScrollBudget::ask(double at) {
    std::erase_if(granted, [&](double g) { return at - g >= window; });
    if (static_cast<std::int64_t>(granted.size()) >= perWindow) return Answer::stop;
    if (thisTurn >= perTurn) return Answer::nextTurn;
    ++thisTurn;
    granted.push_back(at);
    return Answer::now;
}

}  // namespace quillmere::core
