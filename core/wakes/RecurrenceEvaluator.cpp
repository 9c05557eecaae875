/*
 * Works out cadence days by turning day texts into day numbers, doing plain integer arithmetic on
 * them and formatting the result again. Searches for a coming day run through scan, which offers
 * one candidate after another to a test: cadenceQualifies for the fixed cadences, a hash of task
 * id and day for the random one. No state is kept between calls, so equal input gives equal days.
 * Malformed day texts do not throw; each function has a fallback value for them.
 */
#include "core/wakes/RecurrenceEvaluator.h"

#include "core/text/Utf16Units.h"
#include "core/wakes/ZoneCalendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace quillmere::core::RecurrenceEvaluator {

namespace {

using ZoneCalendar::CivilDate;

// The standard 32-bit FNV start value and prime. Changing either would move the days on which
// random cadences come back, and clients would no longer agree on them.
constexpr std::uint32_t kOffsetBasis = 2166136261u;
constexpr std::uint32_t kPrime = 16777619u;
// Days since 1970 of 0001-01-01 and 9999-12-31, the range a day text can name.
const std::int64_t kFirstDay = ZoneCalendar::daysFromCivil(1, 1, 1);
const std::int64_t kLastDay = ZoneCalendar::daysFromCivil(9999, 12, 31);

// An empty result marks a text that is not a valid day; the functions below build their fallbacks
// on it.
std::optional<std::int64_t> dayNumber(std::string_view text) {
    auto date = ZoneCalendar::parseDay(text);
    if (!date) return std::nullopt;
    return ZoneCalendar::daysFromCivil(date->year, date->month, date->day);
}

// Takes the running hash as a parameter so that a long text can be hashed in pieces: the prefix
// "id:" once, then each day after it. The result is the same as for the joined text.
std::uint32_t lowByteHash(std::uint32_t h, std::string_view text) {
    // The product wraps at 32 bits, as the hash requires. The high byte of a unit is dropped, so
    // U+0141 counts the same as "A" (0x41).
    text::forEachUTF16Unit(text, [&](std::uint16_t u) { h = (h ^ (u & 0xFFu)) * kPrime; });
    return h;
}

// A missing step, or one below 2, counts as 1, so the remainder taken in cadenceQualifies can
// never divide by zero.
std::int64_t stepOf(const Cadence& cadence) { return cadence.n && *cadence.n >= 2 ? *cadence.n : 1; }

// The candidates after `after`: day text and day number, or the unchanged text when `after` is invalid.
template <class F> std::optional<std::string> scan(std::string_view after, std::int64_t limitDays, F&& accepts) {
    const auto start = dayNumber(after);
    // Starts at 1 because the day `after` itself is not a candidate. A limit of 0 or less tries
    // nothing and gives no result.
    for (std::int64_t i = 1; i <= limitDays; ++i) {
        std::string candidate;
        // Past the last day, or without a valid start, the unchanged text is offered on each
        // round. A test that takes any day, as for a daily cadence, then returns that same text.
        if (!start || *start + i > kLastDay)
            candidate = std::string(after);
        else
            candidate = ZoneCalendar::formatDay(ZoneCalendar::civilFromDays(*start + i));
        if (accepts(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

bool isValidDate(std::string_view text) { return ZoneCalendar::parseDay(text).has_value(); }

bool isValidTimeZone(std::string_view text) { return ZoneCalendar::isKnownZone(text); }

std::string addDays(std::string_view day, std::int64_t n) {
    const auto start = dayNumber(day);
    std::int64_t result = 0;
    // The order matters: `*start` may be read only after the first check, and `result` can be
    // compared only once the sum is known not to have overflowed.
    if (!start || __builtin_add_overflow(*start, n, &result) || result < kFirstDay || result > kLastDay)
        return std::string(day);
    return ZoneCalendar::formatDay(ZoneCalendar::civilFromDays(result));
}

std::int64_t daysBetween(std::string_view from, std::string_view to) {
    const auto a = dayNumber(from);
    const auto b = dayNumber(to);
    if (!a || !b) return 0;
    // Negative when `to` lies before `from`; the callers use the sign to spot days before an
    // anchor or in the past.
    return *b - *a;
}

int dayOfWeek(std::string_view day) {
    const auto number = dayNumber(day);
    return number ? ZoneCalendar::weekdayOfDays(*number) : 0;
}

std::string localDate(std::string_view tz, std::int64_t at) {
    // An id the zone database does not know reads in UTC.
    const DayCalendar zone{isValidTimeZone(tz) ? std::string(tz) : std::string("Etc/UTC")};
    return ZoneCalendar::formatDay(ZoneCalendar::localTime(at, zone).date);
}

bool cadenceQualifies(const Cadence& cadence, std::string_view day) {
    switch (cadence.kind) {
    case Cadence::Kind::daily:
    // For random this says only that no day is ruled out. The draw itself is made in
    // nextRepeatDate and rollsOn.
    case Cadence::Kind::random: return true;
    case Cadence::Kind::every_n_days: {
        if (!cadence.anchor_on || !isValidDate(*cadence.anchor_on)) return false;
        const std::int64_t d = daysBetween(*cadence.anchor_on, day);
        // Days before the anchor never qualify. With a step of 3 and the anchor on 2024-01-01,
        // 2024-01-04 is 3 days on and qualifies, while 2024-01-05 leaves a remainder of 1.
        return d >= 0 && d % stepOf(cadence) == 0;
    }
    case Cadence::Kind::days_of_week: {
        if (!cadence.days) return false;
        const int weekday = dayOfWeek(day);
        return std::find(cadence.days->begin(), cadence.days->end(), weekday) != cadence.days->end();
    }
    case Cadence::Kind::unknown: return false;
    }
    return false;
}

std::optional<std::string> nextFireDate(const Cadence& cadence, std::string_view after, std::int64_t limitDays) {
    // Without this exit a random cadence would match the very next day, since cadenceQualifies
    // accepts all days for it.
    if (cadence.kind == Cadence::Kind::random) return std::nullopt;
    return scan(after, limitDays, [&](const std::string& candidate) { return cadenceQualifies(cadence, candidate); });
}

std::string nextRepeatDate(
    const Cadence& cadence, std::string_view taskId, std::string_view after, std::int64_t limitDays) {
    std::optional<std::string> found;
    if (cadence.kind != Cadence::Kind::random) {
        found = nextFireDate(cadence, after, limitDays);
    } else {
        // The chance is held between 1 and 99, and a missing one counts as 1. The remainder below
        // runs from 0 to 99, so a chance of 30 accepts 0 to 29, about 30 days in 100.
        const std::int64_t threshold =
            !cadence.chance || *cadence.chance < 1 ? 1 : std::min<std::int64_t>(*cadence.chance, 99);
        std::string prefix(taskId);
        prefix += ':';
        // The prefix is hashed once for all candidates. For chances from 1 to 99 the outcome for a
        // day is the one rollsOn gives, and both must keep the form "id:day" for that.
        const std::uint32_t seed = lowByteHash(kOffsetBasis, prefix);
        found = scan(after, limitDays, [&](const std::string& candidate) {
            return static_cast<std::int64_t>(lowByteHash(seed, candidate) % 100) < threshold;
        });
    }
    // When no day within the limit fits, the task still comes back, on the following day.
    return found ? std::move(*found) : addDays(after, 1);
}

bool rollsOn(std::string_view taskId, std::string_view date, std::int64_t chance) {
    std::string text(taskId);
    text += ':';
    text += date;
    // Unlike nextRepeatDate, this sets no upper bound and allows zero: a chance of 0 or less never
    // rolls, and 100 or more rolls each day.
    return static_cast<std::int64_t>(fnv1a32(text) % 100) < std::max<std::int64_t>(chance, 0);
}

std::uint32_t fnv1a32(std::string_view text) { return lowByteHash(kOffsetBasis, text); }

std::string describeCadence(const Cadence& cadence) {
    switch (cadence.kind) {
    case Cadence::Kind::daily: return "Every day";
    case Cadence::Kind::every_n_days: {
        const std::int64_t step = stepOf(cadence);
        if (step == 1) return "Every day";
        if (step == 2) return "Every other day";
        return "Every " + std::to_string(step) + " days";
    }
    case Cadence::Kind::days_of_week: {
        // The set sorts the days and drops duplicates. The checks below rely on both, as they look
        // only at the count and at the first and last day.
        std::set<std::int64_t> distinct;
        if (cadence.days) distinct.insert(cadence.days->begin(), cadence.days->end());
        const std::vector<std::int64_t> days(distinct.begin(), distinct.end());
        // A number outside 0 to 6 names no weekday; it is shown by its number.
        auto shortName = [](std::int64_t d) {
            return d >= 0 && d <= 6 ? std::string(dayAbbr[static_cast<std::size_t>(d)]) : std::to_string(d);
        };
        if (days.empty()) return "No days chosen";
        if (days.size() == 1) {
            const std::int64_t d = days.front();
            return "Every " +
                (d >= 0 && d <= 6 ? std::string(dayNames[static_cast<std::size_t>(d)]) : std::to_string(d));
        }
        if (days.size() == 7) return "Every day";
        // Five different numbers between 1 and 5 can only be Monday to Friday, so the ones in the
        // middle need no check.
        if (days.size() == 5 && days.front() >= 1 && days.back() <= 5) return "Weekdays";
        if (days.size() == 2 && days[0] == 0 && days[1] == 6) return "Weekends";
        std::string out;
        // Stops before the last day, which is joined by "&" instead: 1, 3 and 5 give "Mon, Wed &
        // Fri".
        for (std::size_t i = 0; i + 1 < days.size(); ++i) {
            if (i > 0) out += ", ";
            out += shortName(days[i]);
        }
        return out + " & " + shortName(days.back());
    }
    case Cadence::Kind::random: {
        const std::int64_t g = std::clamp<std::int64_t>(cadence.chance.value_or(1), 1, 99);
        // Below 50 the chance reads as a rounded ratio: 30 gives 100 / 30 = 3.33, so "1 day in 3".
        // From 50 up the ratio would round to 2 or 1 and say too little, so the percentage is
        // shown.
        if (g < 50)
            return "About 1 day in " +
                std::to_string(static_cast<std::int64_t>(std::round(100.0 / static_cast<double>(g))));
        return "About " + std::to_string(g) + "% of days";
    }
    case Cadence::Kind::unknown: return "Unknown schedule";
    }
    return "Unknown schedule";
}

std::string describeComesBack(std::string_view day, std::string_view today) {
    const std::int64_t d = daysBetween(today, day);
    // Covers days already past as well as texts that are not valid days, for which the difference
    // is 0.
    if (d < 1) return "Back today";
    if (d == 1) return "Back tomorrow";
    const auto date = ZoneCalendar::parseDay(day);  // valid, or d would be 0
    const int weekday = dayOfWeek(day);
    // Up to 6 days ahead the weekday alone is clear. At 7 it would be today's own weekday, so from
    // there on the date is added.
    if (d <= 6) return "Back " + std::string(dayNames[static_cast<std::size_t>(weekday)]);
    if (!date) return "Back " + std::string(day);
    return "Back " + std::string(dayAbbr[static_cast<std::size_t>(weekday)]) + ", " +
        std::string(kMonthAbbr[static_cast<std::size_t>(date->month - 1)]) + " " + std::to_string(date->day);
}

}  // namespace quillmere::core::RecurrenceEvaluator
