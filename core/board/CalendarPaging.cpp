/*
 * Works out pages of days by stepping the calendar's day field from the start of a day, so a 23-
 * or 25-hour day still counts as one. Each operation wraps the shared calendar in its own Days
 * object, whose steps give nullopt on an ICU error; the operation then falls back to a date it
 * already has, or to 0 days. pageStart aligns a date to a page, the day lists and the window are
 * built from such a start, and covers checks a span against reach.
 */
#include "core/board/CalendarPaging.h"

#include <unicode/ucal.h>

namespace quillmere::core {

namespace {

// One operation's own copy of the calendar, with the day steps the rules are made of.
class Days {
public:
    // Cloning keeps setTime and add away from the shared calendar. A failed clone leaves a null
    // pointer, which the steps below answer with nullopt.
    explicit Days(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
        // A day whose midnight is skipped by a daylight-saving change starts at its first valid
        // instant; one whose midnight comes twice starts at the first.
        if (calendar_) {
            calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
            calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        }
    }

    std::optional<std::int64_t> start(std::int64_t x) {
        if (!calendar_) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(static_cast<UDate>(x), status);
        const std::int32_t year = calendar_->get(UCAL_EXTENDED_YEAR, status);
        const std::int32_t dayOfYear = calendar_->get(UCAL_DAY_OF_YEAR, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        // Unsets the hour and smaller fields, which then count as midnight, and drops the old
        // month and day, which could compete with the day of the year.
        calendar_->clear();
        calendar_->set(UCAL_EXTENDED_YEAR, year);
        calendar_->set(UCAL_DAY_OF_YEAR, dayOfYear);
        return read(status);
    }

    // x + n days (the day field, not 24-hour steps).
    std::optional<std::int64_t> add(std::int64_t x, int n) {
        if (!calendar_) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(static_cast<UDate>(x), status);
        calendar_->add(UCAL_DATE, n, status);
        return read(status);
    }

    // The weekday of x, 1 for Sunday up to 7 for Saturday.
    std::optional<int> weekday(std::int64_t x) {
        if (!calendar_) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(static_cast<UDate>(x), status);
        const std::int32_t day = calendar_->get(UCAL_DAY_OF_WEEK, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return day;
    }

    std::optional<int> difference(std::int64_t from, std::int64_t to) {
        if (!calendar_) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(static_cast<UDate>(from), status);
        // Counts whole days only and moves calendar_ as it counts, which is harmless because each
        // step sets the time anew.
        const std::int32_t days = calendar_->fieldDifference(static_cast<UDate>(to), UCAL_DATE, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return days;
    }

    // start(x) + n days, or nothing when either step fails.
    std::optional<std::int64_t> startPlus(std::int64_t x, int n) {
        const auto s = start(x);
        return s ? add(*s, n) : std::nullopt;
    }

private:
    std::optional<std::int64_t> read(UErrorCode& status) {
        const UDate time = calendar_->getTime(status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(time);
    }

    std::unique_ptr<icu::Calendar> calendar_;
};

// Rounds down where C++ division rounds towards zero: floorDiv(-1, 3) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

CalendarPaging::CalendarPaging(Mode mode, const icu::Calendar& calendar) : mode(mode), calendar(calendar.clone()) { }

bool CalendarPaging::operator==(const CalendarPaging& other) const {
    if (mode != other.mode) {
        return false;
    }
    if (!calendar || !other.calendar) {
        return !calendar && !other.calendar;
    }
    return calendar->isEquivalentTo(*other.calendar);
}

int CalendarPaging::step() const {
    switch (mode) {
    case Mode::day: return 1;
    // Five days are shown, but a page turn of seven lands on a Monday again.
    case Mode::workWeek: return 7;
    case Mode::threeDays: return 3;
    }
    return 1;
}

// The result is the start of a day, even for n = 0; the time of day survives only when a step
// fails.
std::int64_t CalendarPaging::shift(std::int64_t date, int n) const {
    return Days(*calendar).startPlus(date, n).value_or(date);
}

// Taking both starts first makes 23:00 to 01:00 the next morning count as 1 day. The count is
// negative when `to` lies on an earlier day.
int CalendarPaging::days(std::int64_t from, std::int64_t to) const {
    Days d(*calendar);
    const auto a = d.start(from);
    const auto b = d.start(to);
    if (!a || !b) {
        return 0;
    }
    return d.difference(*a, *b).value_or(0);
}

std::int64_t CalendarPaging::monday(std::int64_t date) const {
    Days d(*calendar);
    const auto s = d.start(date);
    if (!s) {
        return date;
    }
    const auto w = d.weekday(*s);
    if (!w) {
        return *s;
    }
    // Goes back 0 days from Monday (7 % 7), 5 from Saturday (12 % 7) and 6 from Sunday (6 % 7),
    // whatever first weekday the calendar has.
    return d.add(*s, -((*w + 5) % 7)).value_or(*s);
}

std::int64_t CalendarPaging::pageStart(std::int64_t date, std::int64_t anchor) const {
    switch (mode) {
    case Mode::day: return Days(*calendar).start(date).value_or(date);
    case Mode::workWeek: return monday(date);
    case Mode::threeDays: {
        // Pages are counted from anchor: 4 days after it gives k = 1 and a page at anchor + 3,
        // while 1 day before it gives k = -1 and a page at anchor - 3.
        const std::int64_t k = floorDiv(days(anchor, date), 3);
        return Days(*calendar).startPlus(anchor, static_cast<int>(3 * k)).value_or(anchor);
    }
    }
    return date;
}

std::vector<std::int64_t> CalendarPaging::dates(std::int64_t page) const {
    const int count = mode == Mode::day ? 1 : mode == Mode::workWeek ? 5 : 3;
    Days d(*calendar);
    std::vector<std::int64_t> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        out.push_back(d.startPlus(page, i).value_or(page));
    }
    return out;
}

std::vector<std::int64_t> CalendarPaging::pages(std::int64_t around, int radius) const {
    if (radius < 0) {
        radius = 0;
    }
    // The date is its own anchor, so a three-day page starts on that very day. This page ends up
    // at index radius, in the middle.
    const std::int64_t s = pageStart(around, around);
    Days d(*calendar);
    std::vector<std::int64_t> out;
    out.reserve(2 * static_cast<std::size_t>(radius) + 1);
    for (int k = -radius; k <= radius; ++k) {
        out.push_back(d.startPlus(s, k * step()).value_or(s));
    }
    return out;
}

std::int64_t CalendarPaging::moved(std::int64_t date, std::int64_t from, std::int64_t to) const {
    // With from on the 3rd and to on the 5th, a date on the 10th becomes the start of the 12th.
    return Days(*calendar).startPlus(date, days(from, to)).value_or(date);
}

// Joins the previous, own and next page in ascending order. Working weeks give 15 days, without
// the weekends between them.
std::vector<std::int64_t> CalendarPaging::reach(std::int64_t page) const {
    Days d(*calendar);
    const std::int64_t previous = d.startPlus(page, -step()).value_or(page);
    const std::int64_t next = d.startPlus(page, step()).value_or(page);
    std::vector<std::int64_t> out = dates(previous);
    const auto own = dates(page);
    const auto after = dates(next);
    out.insert(out.end(), own.begin(), own.end());
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

// Runs from a week before the Sunday that opens the first day's week to two weeks after the Sunday
// that opens the last day's. For Monday the 12th to Friday the 16th both Sundays are the 11th,
// giving the 4th up to, not including, the 25th; that is wide enough for all of reach(page).
DateInterval CalendarPaging::window(std::int64_t page) const {
    const auto onPage = dates(page);
    const std::int64_t first = onPage.empty() ? page : onPage.front();
    const std::int64_t last = onPage.empty() ? page : onPage.back();
    Days d(*calendar);
    auto sunday = [&](std::int64_t x) {
        const auto w = d.weekday(x);
        const auto s = w ? d.startPlus(x, 1 - *w) : std::nullopt;
        return s.value_or(x);
    };
    const std::int64_t firstSunday = sunday(first);
    const std::int64_t lastSunday = sunday(last);
    return {d.startPlus(firstSunday, -7).value_or(firstSunday), d.startPlus(lastSunday, 14).value_or(lastSunday)};
}

bool CalendarPaging::covers(const std::optional<DateInterval>& interval, std::int64_t page) const {
    if (!interval) {
        return true;
    }
    for (const std::int64_t d : reach(page)) {
        // Tests only the starts of days; one that starts exactly at the interval's end is outside.
        if (!(interval->start <= d && d < interval->end)) {
            return false;
        }
    }
    return true;
}

}  // namespace quillmere::core
