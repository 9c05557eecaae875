/*
 * Does the date arithmetic behind snoozing a task. A day text is split into three numbers, placed
 * at noon in the caller's calendar and read back as a local date; the weekday lookup and the
 * adding of days both take that path, and presets builds its choices on the two. Text that cannot
 * be read falls back to a default, with no error raised. Whether a task is snoozed is left to the
 * wake model.
 */
#include "core/wakes/Snooze.h"

#include "core/documents/Saturating.h"
#include "core/wakes/WakeModel.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>

namespace quillmere::core::Snooze {

namespace {

constexpr std::int64_t kDayMs = 86400000;

struct Parts {
    std::int64_t year, month, day;
};

std::optional<Parts> lenientDay(std::string_view text) {
    auto pieces = ZoneCalendar::integerPieces(text, '-');
    if (pieces.size() != 3) return std::nullopt;
    return Parts{pieces[0], pieces[1], pieces[2]};
}

// The local date of year, month and day (carried over leniently) at noon in the calendar.
std::optional<ZoneCalendar::CivilDate> noonDate(const Parts& p, std::int64_t addDays, const DayCalendar& calendar) {
    // The saturating sum keeps a huge addDays from overflowing before the calendar sees it.
    auto at = ZoneCalendar::instantOf(p.year, p.month, saturatingAdd(p.day, addDays), 12, 0, calendar);
    if (!at) return std::nullopt;
    return ZoneCalendar::localTime(*at, calendar).date;
}

int weekdayOf(std::string_view today, const DayCalendar& calendar) {
    auto parts = lenientDay(today);
    if (!parts) return 0;
    auto date = noonDate(*parts, 0, calendar);
    if (!date) return 0;
    return ZoneCalendar::weekdayOfDays(ZoneCalendar::daysFromCivil(date->year, date->month, date->day));
}

}  // namespace

std::string_view toString(Preset::Kind kind) {
    switch (kind) {
    case Preset::Kind::tomorrow: return "tomorrow";
    case Preset::Kind::weekend: return "weekend";
    case Preset::Kind::week: return "week";
    }
    return "";
}

std::optional<Preset::Kind> kindFromString(std::string_view text) {
    for (auto kind : {Preset::Kind::tomorrow, Preset::Kind::weekend, Preset::Kind::week})
        if (toString(kind) == text) return kind;
    return std::nullopt;
}

std::string todayYmd(std::int64_t now, const DayCalendar& calendar) {
    return ZoneCalendar::formatDay(ZoneCalendar::localTime(now, calendar).date);
}

bool isSnoozed(const TaskDoc& task, std::string_view today) { return WakeModel::mode(task, today) == "snoozed"; }

std::optional<std::string> snoozeUntil(const TaskDoc& task) {
    if (!task.schedule.due) return std::nullopt;
    return task.schedule.due->wall.substr(0, 10);
}

std::string addDaysYmd(std::string_view day, std::int64_t n, const DayCalendar& calendar) {
    auto parts = lenientDay(day);
    if (!parts) return std::string(day);
    auto date = noonDate(*parts, n, calendar);
    if (!date) return std::string(day);
    return ZoneCalendar::formatDay(*date);
}

std::int64_t nextMidnight(std::int64_t after, const DayCalendar& calendar) {
    const auto local = ZoneCalendar::localTime(after, calendar).date;
    auto next = ZoneCalendar::instantOf(local.year, local.month, local.day + 1, 0, 0, calendar);
    // When the calendar forms no date, a day and one second past the instant stands in for
    // midnight.
    if (!next) return saturatingAdd(after, kDayMs + 1000);
    return *next;
}

std::vector<Preset> presets(std::string_view today, const DayCalendar& calendar) {
    const int w = weekdayOf(today, calendar);
    // A distance of 0 becomes 7, so a choice never falls on today: on a Monday toMonday is 7.
    auto ahead = [](int k) { return k == 0 ? 7 : k; };
    const int toSaturday = ahead(((6 - w) + 7) % 7);
    const int toMonday = ahead(((1 - w) + 7) % 7);
    std::vector<Preset> candidates{
        {Preset::Kind::tomorrow, "Tomorrow", addDaysYmd(today, 1, calendar)},
        {Preset::Kind::weekend, w >= 1 && w <= 5 ? "This weekend" : "Next weekend",
            addDaysYmd(today, toSaturday, calendar)},
        {Preset::Kind::week, "Next week", addDaysYmd(today, toMonday, calendar)},
    };
    // The first of two choices on the same day wins. On a Friday (w = 5) toSaturday is 1, so the
    // weekend gives way to Tomorrow; on a Sunday (w = 0) toMonday is 1 and Next week is dropped.
    std::vector<Preset> kept;
    for (auto& c : candidates)
        if (std::none_of(kept.begin(), kept.end(), [&](const Preset& k) { return k.ymd == c.ymd; }))
            kept.push_back(std::move(c));
    // On a Saturday the weekend is 7 days ahead and Monday 2, so the order built above is not yet
    // the day order.
    std::stable_sort(kept.begin(), kept.end(), [](const Preset& a, const Preset& b) { return a.ymd < b.ymd; });
    return kept;
}

}  // namespace quillmere::core::Snooze
