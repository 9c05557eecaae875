/*
 * Converts between instants in milliseconds and calendar fields in a zone, and reads and writes
 * day and integer texts. Both directions meet at a count of days since 1970-01-01: localTime adds
 * the zone's offset and splits the sum into days and time of day, while instantOf builds the local
 * sum and has Zones turn it into an instant. No state is kept, and input that can't be read gives
 * an empty optional.
 */
#include "core/wakes/ZoneCalendar.h"

#include "core/documents/Saturating.h"
#include "core/documents/CivilDays.h"
#include "core/documents/Zones.h"

#include <cstdio>

namespace quillmere::core::ZoneCalendar {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// Fields beyond these are refused: no calendar a person uses reaches them, and the day arithmetic
// below stays far inside 64 bits.
constexpr std::int64_t kMaxYear = 200'000;
// A month of 10,000,000 shifts the year by about 833,000, so with the year limit the sum in
// instantOf stays near 3.3e16 ms, against a 64-bit limit of about 9.2e18.
constexpr std::int64_t kMaxField = 10'000'000;

using CivilDays::floorDiv;

// An id the zone database does not know counts as UTC here.
std::string_view zoneIdOf(const DayCalendar& zone) {
    return Zones::isKnown(zone.timeZoneId) ? std::string_view(zone.timeZoneId) : std::string_view("Etc/UTC");
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
    return CivilDays::fromCivil(year, month, day);
}

CivilDate civilFromDays(std::int64_t days) noexcept {
    const CivilDays::Date date = CivilDays::toCivil(days);
    return CivilDate{date.year, date.month, date.day};
}

// 0 is Sunday and 6 Saturday: day 0 gives 4, Thursday. Before 1970 the remainder can be negative,
// so day -5 gives -1, raised to 6.
int weekdayOfDays(std::int64_t days) noexcept {
    // 1970-01-01 was a Thursday.
    const std::int64_t w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int daysInMonth(std::int64_t year, int month) noexcept {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index; 0 also means no day number can be valid.
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return lengths[month - 1];
}

// Pads the year to four digits but never shortens it, so a year above 9999 gives a longer text
// that parseDay refuses.
std::string formatDay(const CivilDate& date) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
    return buffer;
}

// Strict: "2025-3-9" fails on length and "2023-02-29" on the month's length. The fixed length with
// two dashes leaves exactly eight digits for the array.
std::optional<CivilDate> parseDay(std::string_view text) noexcept {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int digits[8];
    int k = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        digits[k++] = text[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    return CivilDate{year, month, day};
}

std::optional<std::int64_t> parseInteger(std::string_view piece) noexcept {
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        // Accumulate negatively so that the most negative 64-bit value still reads.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (negative) return value;
    // Without a minus sign this value has no positive counterpart in 64 bits, so it counts as
    // overflow.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

std::vector<std::int64_t> integerPieces(std::string_view text, char separator) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    // "Less or equal" handles a separator at the very end; start then passes the size and the loop
    // stops. Empty or unreadable pieces are dropped, so "1,,x,3" gives 1 and 3, and positions in
    // the result need not match those in the text.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (const auto value = parseInteger(piece)) out.push_back(*value);
    }
    return out;
}

LocalTime localTime(std::int64_t at, const DayCalendar& zone) {
    const std::int64_t offset = Zones::offsetAt(zoneIdOf(zone), at).value_or(0);
    const std::int64_t local = saturatingAdd(at, offset);
    const std::int64_t days = floorDiv(local, kDayMs);
    std::int64_t ms = local % kDayMs;
    // Pairs with floorDiv for times before 1970: -1 ms in UTC is day -1 with 86,399,999 ms, which
    // is 23:59:59 on 1969-12-31.
    if (ms < 0) ms += kDayMs;
    LocalTime out;
    out.date = civilFromDays(days);
    out.hour = static_cast<int>(ms / 3'600'000);
    out.minute = static_cast<int>(ms / 60'000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    return out;
}

std::optional<std::int64_t> instantOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
    std::int64_t minute, const DayCalendar& zone) {
    if (year < -kMaxYear || year > kMaxYear) return std::nullopt;
    for (std::int64_t field : {month, day, hour, minute})
        if (field < -kMaxField || field > kMaxField) return std::nullopt;
    // Fields carry over leniently: month 13 is January of the next year, day 0 the month's eve.
    const std::int64_t months = year * 12 + (month - 1);
    // Floor division keeps the month in 1 to 12: month 0 of 2025 is 24,299 months, giving year
    // 2024 and month 12.
    const std::int64_t y = floorDiv(months, 12);
    const int m = static_cast<int>(months - y * 12 + 1);
    // Counting on from the first of the month lets any day carry: 31 April becomes 1 May.
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    const std::int64_t local = days * kDayMs + hour * 3'600'000 + minute * 60'000;
    return Zones::instantOfLocal(zoneIdOf(zone), local);
}

// Lets a caller detect an unknown id, which the conversions above quietly treat as UTC.
bool isKnownZone(std::string_view id) { return Zones::isKnown(id); }

}  // namespace quillmere::core::ZoneCalendar
