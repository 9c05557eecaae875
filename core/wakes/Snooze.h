#pragma once
// Snoozing a task until a later day, counted in the user's own calendar: today's day text, whether a
// task is snoozed and until when, day arithmetic on day texts, the next local midnight, and the three
// quick choices a client offers. Pure rules; the caller passes the calendar (normally the device's).
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskDoc.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace Snooze {

struct Preset {
    enum class Kind { tomorrow, weekend, week };

    Kind kind = Kind::tomorrow;
    std::string label;
    std::string ymd;

    bool operator==(const Preset&) const = default;
};

std::string_view toString(Preset::Kind kind);
std::optional<Preset::Kind> kindFromString(std::string_view text);

// "yyyy-MM-dd" of the instant (milliseconds since 1970) in the calendar's zone.
std::string todayYmd(std::int64_t now, const DayCalendar& calendar);

// The wake model's snoozed rule: an explicit mode decides; else a completed task is not snoozed; else
// snoozed while today sorts before the due day.
bool isSnoozed(const TaskDoc& task, std::string_view today);

// The first ten characters of the due wall time.
std::optional<std::string> snoozeUntil(const TaskDoc& task);

// The day `n` days after a day text read leniently (three integers split at "-"), counted at noon so a
// daylight-saving change cannot move it; an overflowing day or month carries over (2024-02-30 is
// 2024-03-01). A text that does not read comes back unchanged.
std::string addDaysYmd(std::string_view day, std::int64_t n, const DayCalendar& calendar);

// The start of the next local day after the instant (23 or 25 hours on the days clocks change).
std::int64_t nextMidnight(std::int64_t after, const DayCalendar& calendar);

// "Tomorrow", the next weekend and "Next week", without repeated days, sorted by day.
std::vector<Preset> presets(std::string_view today, const DayCalendar& calendar);

}  // namespace Snooze

}  // namespace quillmere::core
