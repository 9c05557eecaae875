/*
 * Reads a task's wakes and turns them into decisions and display texts, leaving the task
 * unchanged. Instants pass through the zone's calendar to become local day texts, which are
 * compared as plain strings or counted apart in days; the comparison works because the texts are
 * zero-padded with the year first. mode and check settle which state a task is in or may enter,
 * while the text functions share clock, dayText and cadencePhrase. Stored days that do not parse
 * fall back to another source or are left out.
 */
#include "core/wakes/WakeModel.h"

#include "core/text/TextOrder.h"
#include "core/text/TextRules.h"
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace quillmere::core {

namespace {

namespace RE = RecurrenceEvaluator;

std::string_view monthName(int month) {
    return month >= 1 && month <= 12 ? RE::kMonthAbbr[static_cast<std::size_t>(month - 1)] : std::string_view();
}

// "13 Mar" of a valid day text; empty otherwise.
std::string dayAndMonth(std::string_view day) {
    const auto date = ZoneCalendar::parseDay(day);
    if (!date) return {};
    return std::to_string(date->day) + " " + std::string(monthName(date->month));
}

// INT64_MIN has no positive counterpart and negating it is undefined, so it maps to the largest
// value.
std::int64_t magnitude(std::int64_t k) { return k < 0 ? (k == INT64_MIN ? INT64_MAX : -k) : k; }

}  // namespace

// ---- time functions ------------------------------------------------------------------------------

std::string WakeOps::localDay(std::int64_t at, const DayCalendar& tz) {
    return ZoneCalendar::formatDay(ZoneCalendar::localTime(at, tz).date);
}

std::pair<int, int> WakeOps::hourMinute(std::int64_t at, const DayCalendar& tz) {
    const auto local = ZoneCalendar::localTime(at, tz);
    return {local.hour, local.minute};
}

std::int64_t WakeOps::dayAtTime(std::string_view day, std::pair<std::int64_t, std::int64_t> hm, const DayCalendar& tz) {
    const auto numbers = ZoneCalendar::integerPieces(day, '-');
    // The count of numbers is checked here, and their ranges are left to the calendar. The 0 for
    // failure is also a real instant, the start of 1970 in UTC, so a caller that must tell the two
    // apart has to validate the day first.
    if (numbers.size() != 3) return 0;
    return ZoneCalendar::instantOf(numbers[0], numbers[1], numbers[2], hm.first, hm.second, tz).value_or(0);
}

std::int64_t WakeOps::dayStartAt(std::string_view day, const DayCalendar& tz) { return dayAtTime(day, {0, 0}, tz); }

// ---- pending and mode ----------------------------------------------------------------------------

WakeModel::Wakes WakeModel::pending(const Wakes& wakes) {
    Wakes out;
    for (const TaskWake& wake : wakes)
        if (wake.state == "pending") out.push_back(wake);
    // Ids break ties between wakes at the same instant, so the first element, which next and
    // WakeOps::apply take as the task's next wake, does not depend on the stored order.
    std::stable_sort(out.begin(), out.end(), [](const TaskWake& a, const TaskWake& b) {
        if (a.at != b.at) return a.at < b.at;
        return TextOrder::less(a.id, b.id);
    });
    return out;
}

WakeModel::Wakes WakeModel::pending(const std::optional<Wakes>& wakes) { return wakes ? pending(*wakes) : Wakes{}; }

std::optional<TaskWake> WakeModel::next(const std::optional<Wakes>& wakes) {
    Wakes list = pending(wakes);
    if (list.empty()) return std::nullopt;
    return std::move(list.front());
}

bool WakeModel::isAgent(const TaskWake& wake) { return wake.agent.value_or(true); }

std::string WakeModel::mode(const TaskDoc& task, std::string_view today) {
    // A stored mode other than these three words is ignored, and the remaining fields decide.
    if (task.mode && (*task.mode == "active" || *task.mode == "snoozed" || *task.mode == "done")) return *task.mode;
    if (task.completed) return "done";
    if (task.schedule.due) {
        const std::string_view due = std::string_view(task.schedule.due->wall).substr(0, 10);
        // The due day itself is no longer snoozed: with a due day of 2024-03-13 the task is
        // snoozed through the 12th and active from the 13th.
        if (today < due) return "snoozed";
    }
    return "active";
}

std::string WakeModel::errDoneWithWakes(std::int64_t n) {
    return "This task has " + std::to_string(n) + " wake" + (n == 1 ? "" : "s") +
        ". Remove them with task_wake before marking it done.";
}

std::optional<std::string> WakeModel::check(std::string_view mode, const std::optional<Wakes>& wakes) {
    // An absent list counts as no wakes. The two refusals keep a snoozed task with at least one
    // pending wake and a done task with none; a change to active passes whatever the count.
    std::int64_t n = 0;
    if (wakes)
        for (const TaskWake& wake : *wakes)
            if (wake.state == "pending") ++n;
    if (mode == "snoozed" && n == 0) return std::string(errSnoozeNoWakes);
    if (mode == "done" && n > 0) return errDoneWithWakes(n);
    return std::nullopt;
}

std::string WakeModel::day(const TaskWake& wake, const DayCalendar& tz) {
    if (wake.day && RE::isValidDate(*wake.day)) return *wake.day;
    return WakeOps::localDay(wake.at, tz);
}

// ---- texts ---------------------------------------------------------------------------------------

std::string WakeModel::clock(std::int64_t h, std::int64_t m) {
    // Hours 0 and 12 both leave 0 here and are shown as 12: 0:05 gives 12:05 AM, 12:05 gives 12:05
    // PM and 13:05 gives 1:05 PM.
    std::int64_t h12 = h % 12;
    if (h12 == 0) h12 = 12;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld %s", static_cast<long long>(h12), static_cast<long long>(m),
        h < 12 ? "AM" : "PM");
    return buffer;
}

std::string WakeModel::clock(std::int64_t at, const DayCalendar& tz) {
    const auto [h, m] = WakeOps::hourMinute(at, tz);
    return clock(static_cast<std::int64_t>(h), static_cast<std::int64_t>(m));
}

std::string WakeModel::whenText(
    std::int64_t at, const std::optional<std::string>& day, std::int64_t now, const DayCalendar& tz) {
    const std::string d = day && RE::isValidDate(*day) ? *day : WakeOps::localDay(at, tz);
    const std::string today = WakeOps::localDay(now, tz);
    // With today 2024-03-10, the 13th is 3 days off and reads Wed, the 17th is 7 days off and
    // reads 17 Mar, and 6 September, 180 days off, gains its year. A bare weekday stops at 6 days
    // because the seventh would carry today's own name.
    const std::int64_t k = RE::daysBetween(today, d);
    // The presence of a day decides this, not its validity: a wake with an invalid day takes its
    // date from the instant but still shows no clock.
    const std::string clockPart = day ? std::string() : clock(at, tz);
    std::string word;
    if (k == -1)
        word = "Yesterday";
    else if (k == 1)
        word = "Tomorrow";
    else if (k == 0)
        word = day ? "Today" : "";
    else if (k >= 2 && k <= 6)
        word = std::string(RE::dayAbbr[static_cast<std::size_t>(RE::dayOfWeek(d))]);
    else {
        word = dayAndMonth(d);
        if (magnitude(k) >= 180)
            if (const auto date = ZoneCalendar::parseDay(d)) word += " " + ZoneCalendar::formatDay(*date).substr(0, 4);
    }
    // A clock-time wake due today has no word, so it reads 9:30 PM alone; due tomorrow it reads
    // Tomorrow 9:30 PM.
    if (word.empty()) return clockPart;
    if (clockPart.empty()) return word;
    return word + " " + clockPart;
}

std::string WakeModel::whenText(const TaskWake& wake, std::int64_t now, const DayCalendar& tz) {
    return whenText(wake.at, wake.day, now, tz);
}

std::string WakeModel::dayText(std::string_view day, std::string_view today) {
    const auto numbers = ZoneCalendar::integerPieces(day, '-');
    if (numbers.size() != 3) return std::string(day);
    const std::int64_t year = numbers[0];
    const std::int64_t month = numbers[1];
    const std::int64_t dayOfMonth = numbers[2];
    // A month outside 1 to 12, or numbers too far out to name a day, leave the text as it is.
    if (month < 1 || month > 12 || year < -1'000'000 || year > 1'000'000 || dayOfMonth < -1'000'000 ||
        dayOfMonth > 1'000'000)
        return std::string(day);
    // The weekday of the numbers read, the day carried over into the next months when too large.
    const std::int64_t number = ZoneCalendar::daysFromCivil(year, static_cast<int>(month), 1) + dayOfMonth - 1;
    // The day number is printed as read, while the weekday belongs to the carried-over date:
    // 2024-02-30 shows Fri 30 Feb, as 1 March 2024 is a Friday.
    std::string out = std::string(RE::dayAbbr[static_cast<std::size_t>(ZoneCalendar::weekdayOfDays(number))]) + " " +
        std::to_string(dayOfMonth) + " " + std::string(monthName(static_cast<int>(month)));
    if (magnitude(RE::daysBetween(today, day)) >= 180) out += " " + std::to_string(year);
    return out;
}

std::string WakeModel::cadencePhrase(const Cadence& cadence) {
    switch (cadence.kind) {
    case Cadence::Kind::daily: return "every day";
    case Cadence::Kind::every_n_days: {
        // An absent count, or one below 2, is read as 1.
        const std::int64_t m = cadence.n && *cadence.n > 1 ? *cadence.n : 1;
        if (m == 1) return "every day";
        if (m == 2) return "every other day";
        return "every " + std::to_string(m) + " days";
    }
    case Cadence::Kind::days_of_week: {
        // The set sorts the days and drops repeats, which the tests below rely on: {3, 1, 1}
        // becomes {1, 3}, and five distinct values within 1 to 5 can only be Monday to Friday.
        std::set<std::int64_t> distinct;
        if (cadence.days) distinct.insert(cadence.days->begin(), cadence.days->end());
        const std::vector<std::int64_t> days(distinct.begin(), distinct.end());
        auto inWeek = [](std::int64_t d) { return d >= 0 && d <= 6; };
        auto shortName = [&](std::int64_t d) {
            return inWeek(d) ? std::string(RE::dayAbbr[static_cast<std::size_t>(d)]) : std::to_string(d);
        };
        if (days.size() == 5 && days.front() >= 1 && days.back() <= 5) return "weekdays";
        if (days.size() == 7) return "every day";
        if (days.size() == 2 && days[0] == 0 && days[1] == 6) return "weekends";
        if (days.size() == 1)
            return "every " +
                (inWeek(days[0]) ? std::string(RE::dayNames[static_cast<std::size_t>(days[0])])
                                 : std::to_string(days[0]));
        if (days.empty()) return "no days chosen";
        std::string out;
        // The last day is held back and joined after the loop, so {1, 3, 5} gives Mon, Wed and
        // Fri.
        for (std::size_t i = 0; i + 1 < days.size(); ++i) {
            if (i > 0) out += ", ";
            out += shortName(days[i]);
        }
        return out + " and " + shortName(days.back());
    }
    case Cadence::Kind::random:
    case Cadence::Kind::unknown: {
        std::string text = RE::describeCadence(cadence);
        // The phrase follows other words in summaryText, so a leading ASCII capital is lowered;
        // ruleText, where the description comes first, keeps it.
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
    return {};
}

std::string WakeModel::ruleText(const TaskWake& wake, const DayCalendar& tz) {
    if (!wake.repeat) return {};
    std::string out = RE::describeCadence(wake.repeat->cadence);
    // A wake with a day stands for the whole day, so it has no clock time to show.
    if (!wake.day) out += ", " + clock(wake.at, tz);
    if (wake.repeat->until && RE::isValidDate(*wake.repeat->until))
        out += ", until " + dayAndMonth(*wake.repeat->until);
    return out;
}

WakeModel::SummaryParts WakeModel::summaryParts(std::string_view day, const std::optional<std::string>& time,
    const std::optional<Cadence>& cadence, const std::optional<std::string>& until, std::string_view today) {
    std::string timePart;
    if (time) {
        const auto numbers = ZoneCalendar::integerPieces(*time, ':');
        // A missing number counts as 0, so a time of "9" reads as 9:00 AM.
        const std::int64_t h = numbers.size() > 0 ? numbers[0] : 0;
        const std::int64_t m = numbers.size() > 1 ? numbers[1] : 0;
        timePart = " at " + clock(h, m);
    }
    if (!cadence) return SummaryParts{dayText(day, today) + timePart, {}};
    std::string rest;
    // Where an every-n-days rule starts decides which days it hits, so its start is named even for
    // today or tomorrow; other rules name it from two days ahead. Weekdays at 09:00 from
    // 2024-03-13, seen on 2024-03-10, give "Wakes weekdays at 9:00 AM, starting Wed 13 Mar."
    if (cadence->kind == Cadence::Kind::every_n_days || RE::daysBetween(today, day) >= 2)
        rest += ", starting " + dayText(day, today);
    if (until && RE::isValidDate(*until)) rest += ", until " + dayAndMonth(*until);
    return SummaryParts{cadencePhrase(*cadence) + timePart, std::move(rest)};
}

std::string WakeModel::summaryText(std::string_view day, const std::optional<std::string>& time,
    const std::optional<Cadence>& cadence, const std::optional<std::string>& until, std::string_view today) {
    const SummaryParts parts = summaryParts(day, time, cadence, until, today);
    return "Wakes " + parts.when + parts.rest + ".";
}

std::string WakeModel::doesText(const TaskWake& wake) {
    // An explicit false is needed here, in step with isAgent, where an absent flag counts as true.
    if (wake.agent && !*wake.agent) return "Reminder";
    // The fallback text is a temporary, which makes the whole conditional yield one; binding it to
    // the reference keeps it alive until the return.
    const std::string& chosen =
        !wake.reason.empty() ? wake.reason : (!wake.note.empty() ? wake.note : std::string(doThisTask));
    return text::trimmedWhitespace(chosen);
}

}  // namespace quillmere::core
