// The texts by which a client shows a task's wakes: the wakes to list, a one-line summary, how far away
// the next wake is, when a wake fires in the user's words, and the history line of a fired wake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "core/documents/TaskWake.h"

namespace quillmere::core::WakeWords {

// State "pending", sorted by `at` (ties keep their order).
std::vector<TaskWake> pending(const std::optional<std::vector<TaskWake>>& wakes);
// State "failed", in list order.
std::vector<TaskWake> failed(const std::optional<std::vector<TaskWake>>& wakes);

// "now", "in 45 s", "in 12 min", "in 1 h 30 min", "in 3 days".
std::string wakeIn(std::int64_t milliseconds);

// "3 wakes, next tomorrow at 9:00 AM, in 18 h 20 min: Check the build", at most 120 characters;
// "" without pending wakes. `when` words a wake's time.
std::string line(const std::optional<std::vector<TaskWake>>& wakes, std::int64_t now,
    const std::function<std::string(std::int64_t)>& when);

// "at 9:00 AM", "tomorrow at 9:00 AM", "Fri at 9:00 AM", "Thu 19 Mar at 9:00 AM", in the calendar's zone
// and the given locale, with plain spaces.
std::string when(std::int64_t at, std::int64_t now, const icu::Calendar& calendar, const icu::Locale& locale);

// The time in ICU's default locale and the device's zone, with "tomorrow " or a weekday and date before it when the
// wake is not today by `calendar`.
std::string clock(std::int64_t at, std::int64_t now, const icu::Calendar& calendar);
std::string clockShort(std::int64_t at, std::int64_t now, const icu::Calendar& calendar);

// "Woke 5 min late and brought this task back from Snoozed, set by you: Check the build".
std::string firedText(std::int64_t at, const std::string& reason, std::int64_t firedAt,
    const std::vector<std::string>& broughtBack, const std::optional<std::string>& setBy);

}  // namespace quillmere::core::WakeWords
