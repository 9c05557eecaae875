// Day words for a past moment: "today", "yesterday", or "on" and a weekday or a month and day,
// counted in calendar days of a Gregorian calendar in the given zone.
#pragma once

#include <cstdint>
#include <string>

#include "core/documents/DayCalendar.h"

namespace quillmere::core {

// momentMs: milliseconds since 1970 (may carry a fraction); nowMs: the current time.
// locale: an ICU locale id such as "en_US"; any calendar keyword in it is overridden by Gregorian.
std::string dayWord(double momentMs, int64_t nowMs, const DayCalendar& calendar, const std::string& locale);

}  // namespace quillmere::core
