#pragma once
// Everything about a task's wakes that only reads them: which wakes are pending and in which order,
// the task's effective mode, the rule that refuses a change of mode, the local-day and clock
// arithmetic in a zone that every wake operation uses, and the texts that show one wake.
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::core {

namespace WakeOps {

// The day of the instant in the zone, "%04d-%02d-%02d".
std::string localDay(std::int64_t at, const DayCalendar& tz);
// The hour (0 to 23) and minute of the instant in the zone.
std::pair<int, int> hourMinute(std::int64_t at, const DayCalendar& tz);
// The instant of a day text (read leniently as three numbers) at a clock time in the zone; 0 when the
// text does not give three numbers or the calendar cannot form the date.
std::int64_t dayAtTime(std::string_view day, std::pair<std::int64_t, std::int64_t> hourMinute, const DayCalendar& tz);
std::int64_t dayStartAt(std::string_view day, const DayCalendar& tz);

}  // namespace WakeOps

namespace WakeModel {

inline constexpr std::string_view errSnoozeNoWakes = "This task has no wakes. Add one with task_wake before snoozing.";
inline constexpr std::string_view errRemoveLast =
    "Removing this would leave a snoozed task with no wakes. Set it active first.";
inline constexpr std::string_view errSelfDone =
    "A task can't mark itself done. Leave it active and say it is finished.";
inline constexpr std::string_view doThisTask = "Do this task";

using Wakes = std::vector<TaskWake>;

// The wakes whose state is exactly "pending", by `at`, then by id.
Wakes pending(const std::optional<Wakes>& wakes);
Wakes pending(const Wakes& wakes);
std::optional<TaskWake> next(const std::optional<Wakes>& wakes);
// An absent agent flag counts as true.
bool isAgent(const TaskWake& wake);

// "active", "snoozed" or "done": the stored mode when it is one of these, else completed means
// "done", else a due day after today means "snoozed".
std::string mode(const TaskDoc& task, std::string_view today);
// The refusal of a change to `mode`, or none when it is allowed.
std::optional<std::string> check(std::string_view mode, const std::optional<Wakes>& wakes);
std::string errDoneWithWakes(std::int64_t n);

// The wake's day when present and valid, else the local day of its `at`.
std::string day(const TaskWake& wake, const DayCalendar& tz);

// "9:30 PM": the hour and minute used as given.
std::string clock(std::int64_t h, std::int64_t m);
std::string clock(std::int64_t at, const DayCalendar& tz);

std::string whenText(const TaskWake& wake, std::int64_t now, const DayCalendar& tz);
std::string whenText(std::int64_t at, const std::optional<std::string>& day, std::int64_t now, const DayCalendar& tz);

// "Fri 13 Mar", with the year when the day is 180 days or more from today.
std::string dayText(std::string_view day, std::string_view today);
std::string cadencePhrase(const Cadence& cadence);
std::string ruleText(const TaskWake& wake, const DayCalendar& tz);

struct SummaryParts {
    std::string when;
    std::string rest;

    bool operator==(const SummaryParts&) const = default;
};

SummaryParts summaryParts(std::string_view day, const std::optional<std::string>& time,
    const std::optional<Cadence>& cadence, const std::optional<std::string>& until, std::string_view today);
std::string summaryText(std::string_view day, const std::optional<std::string>& time,
    const std::optional<Cadence>& cadence, const std::optional<std::string>& until, std::string_view today);

// "Reminder", or what the wake does: its reason, else its note, else "Do this task", trimmed.
std::string doesText(const TaskWake& wake);

}  // namespace WakeModel

}  // namespace quillmere::core
