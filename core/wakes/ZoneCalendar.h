#pragma once
// Calendar arithmetic shared by the wake, repeat and snooze rules.
//
// Day arithmetic is integer civil-day arithmetic on the proleptic Gregorian calendar (no Julian
// switch in 1582, astronomical year numbering), so every client gets the same days whatever its zone
// and no calendar object is shared between threads. Turning an instant into a local date and back uses
// the system's zone database through core/documents/Zones.
#include "core/documents/DayCalendar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::ZoneCalendar {

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31

    bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 of a date; month and day must be in their ranges.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept;
CivilDate civilFromDays(std::int64_t days) noexcept;
// 0 = Sunday to 6 = Saturday.
int weekdayOfDays(std::int64_t days) noexcept;
int daysInMonth(std::int64_t year, int month) noexcept;

// "%04d-%02d-%02d".
std::string formatDay(const CivilDate& date);

// A strict day text: "yyyy-MM-dd", digits only, a real day of the years 1 to 9999.
std::optional<CivilDate> parseDay(std::string_view text) noexcept;

// The text split at `separator`, empty pieces dropped, keeping the pieces that read as decimal
// integers (an optional "+" or "-", then digits, within 64 bits).
std::vector<std::int64_t> integerPieces(std::string_view text, char separator);
// One such piece: an optional "+" or "-", then digits, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) noexcept;

// The local date and clock time of an instant (milliseconds since 1970) in the zone.
struct LocalTime {
    CivilDate date{};
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const LocalTime&) const = default;
};

// A zone id the zone database does not know counts as UTC.
LocalTime localTime(std::int64_t at, const DayCalendar& zone);

// The instant of a local wall time, fields carried over leniently (month 13 is January of the next
// year). A skipped wall time (the hour a clock moves forward over) reads with the offset before the
// change, so 2:30 becomes 3:30 daylight time; a repeated one is its first occurrence. None when the
// fields are too far out for the calendar.
std::optional<std::int64_t> instantOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
    std::int64_t minute, const DayCalendar& zone);

// True when the zone database knows the id.
bool isKnownZone(std::string_view id);

}  // namespace quillmere::core::ZoneCalendar
