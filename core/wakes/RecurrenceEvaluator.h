#pragma once
// The day rules of repeat cadences that every client of a board computes alike: on which day a
// repeating task or wake comes back, whether a day qualifies, whether a "random" task rolls on a day,
// and how a cadence or a return day is worded. Day arithmetic is the proleptic Gregorian civil-day
// arithmetic of ZoneCalendar, independent of the device's zone; only localDate turns an instant into a
// local day. The "random" cadence draws from a hash of the task id and the day, never from a random source.
#include "core/documents/Cadence.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::RecurrenceEvaluator {

inline constexpr std::array<std::string_view, 7> dayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 7> dayAbbr{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> kMonthAbbr{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Always a day text: the next day of the cadence after `after`, else the day after `after`.
std::string nextRepeatDate(
    const Cadence& cadence, std::string_view taskId, std::string_view after, std::int64_t limitDays);
// The first qualifying day from the day after `after` up to `limitDays` days later; none for "random".
std::optional<std::string> nextFireDate(const Cadence& cadence, std::string_view after, std::int64_t limitDays);
bool cadenceQualifies(const Cadence& cadence, std::string_view day);
bool rollsOn(std::string_view taskId, std::string_view date, std::int64_t chance);

// 32-bit FNV-1a over the low byte of each UTF-16 code unit (ill-formed UTF-8 counts as U+FFFD).
std::uint32_t fnv1a32(std::string_view text);

// The day of the instant in the zone (UTC when the id names no zone), formatted "yyyy-MM-dd".
std::string localDate(std::string_view tz, std::int64_t at);
bool isValidTimeZone(std::string_view text);
bool isValidDate(std::string_view text);
// Whole days from `from` to `to`; 0 when either is not a valid day text.
std::int64_t daysBetween(std::string_view from, std::string_view to);
// `day` unchanged when it is not a valid day text or the result would leave the years 1 to 9999.
std::string addDays(std::string_view day, std::int64_t n);
// 0 = Sunday to 6 = Saturday; 0 for an invalid text.
int dayOfWeek(std::string_view day);

std::string describeCadence(const Cadence& cadence);
std::string describeComesBack(std::string_view day, std::string_view today);

}  // namespace quillmere::core::RecurrenceEvaluator
