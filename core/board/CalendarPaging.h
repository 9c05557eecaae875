// The date rules of a paged calendar view: a page is one day, a working week (Monday to Friday) or
// three days, and every day count is taken between starts of days of one calendar.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/calendar.h>

namespace quillmere::core {

// A half-open span of time: start <= t < end, in milliseconds since 1970.
struct DateInterval {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const DateInterval&) const = default;
};

struct CalendarPaging {
    enum class Mode { day, workWeek, threeDays };

    Mode mode = Mode::day;
    // Does all day arithmetic (its zone and first weekday count); shared read-only, each operation
    // works on its own clone, so one value may be used from several threads.
    std::shared_ptr<const icu::Calendar> calendar;

    CalendarPaging(Mode mode, const icu::Calendar& calendar);

    // Equal when the modes are equal and the calendars are equivalent (type, zone, first weekday and
    // the other settings; the calendar's current time does not count).
    bool operator==(const CalendarPaging& other) const;

    // Days from one page to the next: 1, 7 or 3.
    int step() const;

    // Dates are milliseconds since 1970.
    std::int64_t shift(std::int64_t date, int days) const;
    int days(std::int64_t from, std::int64_t to) const;
    std::int64_t monday(std::int64_t date) const;
    std::int64_t pageStart(std::int64_t date, std::int64_t anchor) const;
    std::vector<std::int64_t> dates(std::int64_t page) const;
    // `radius` must be zero or more; a negative one is taken as zero.
    std::vector<std::int64_t> pages(std::int64_t around, int radius) const;
    std::int64_t moved(std::int64_t date, std::int64_t from, std::int64_t to) const;
    std::vector<std::int64_t> reach(std::int64_t page) const;
    DateInterval window(std::int64_t page) const;
    // An absent interval covers everything.
    bool covers(const std::optional<DateInterval>& interval, std::int64_t page) const;
};

}  // namespace quillmere::core
