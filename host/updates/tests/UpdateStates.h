/*
 * Short names for the update states, so that tests can set and compare them by value.
 */
#pragma once
// The update states and a feed item as the updater's tests name them.

#include "host/core-link/CoreState.h"
#include "platform/updater/Appcast.h"

#include <optional>
#include <string>

namespace quillmere::host::testing {

inline const UpdateState idle{UpdateState::Idle{}};
inline const UpdateState checking{UpdateState::Checking{}};
inline const UpdateState downloading{UpdateState::Downloading{}};
inline const UpdateState installing{UpdateState::Installing{}};
inline UpdateState waiting(std::string v) { return UpdateState{UpdateState::WaitingForDrain{std::move(v)}}; }
inline UpdateState failed(std::string t) { return UpdateState{UpdateState::Failed{std::move(t)}}; }

// Only the two version texts vary between tests. The values are passed by position, so they must
// keep the order of AppcastItem's members.
inline platform::AppcastItem item(std::string version, std::string display) {
    return {std::move(version), std::move(display), std::nullopt, std::nullopt, "https://e.org/u.tar.gz", 1, "s"};
}

}  // namespace quillmere::host::testing
