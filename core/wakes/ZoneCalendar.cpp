#include "core/wakes/ZoneCalendar.h"

#include "core/documents/JSONNumber.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <memory>

namespace quillmere::core::ZoneCalendar {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// The earliest instant ICU's calendars compute; a switch to the Julian calendar at this instant
// makes the calendar purely Gregorian for every date it can form.
constexpr double kPureGregorianChange = -184303902528000000.0;
// Fields beyond these are refused before they reach the calendar, whose own field arithmetic is 32-bit.
constexpr std::int64_t kMaxYear = 200'000;
constexpr std::int64_t kMaxField = 10'000'000;
constexpr std::size_t kMaxCachedZones = 32;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

struct Zone {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::GregorianCalendar> calendar;  // made on first use
};

// This thread's zones by id; an unknown id maps to UTC.
Zone& zoneFor(const std::string& id) {
    thread_local std::map<std::string, Zone, std::less<>> zones;
    auto it = zones.find(id);
    if (it != zones.end()) return it->second;
    if (zones.size() >= kMaxCachedZones) zones.clear();
    Zone made;
    made.zone.reset(isKnownZone(id) ? icu::TimeZone::createTimeZone(unicode(id))
                                    : icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
    return zones.emplace(id, std::move(made)).first->second;
}

icu::GregorianCalendar* calendarFor(Zone& zone) {
    if (zone.calendar) return zone.calendar.get();
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(*zone.zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setGregorianChange(kPureGregorianChange, status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setLenient(true);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    zone.calendar = std::move(calendar);
    return zone.calendar.get();
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) noexcept {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int weekdayOfDays(std::int64_t days) noexcept {
    // 1970-01-01 was a Thursday.
    const std::int64_t w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int daysInMonth(std::int64_t year, int month) noexcept {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return lengths[month - 1];
}

std::string formatDay(const CivilDate& date) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
    return buffer;
}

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
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

std::vector<std::int64_t> integerPieces(std::string_view text, char separator) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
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
    Zone& z = zoneFor(zone.timeZoneId);
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    z.zone->getOffset(static_cast<UDate>(at), false, raw, dst, status);
    const std::int64_t offset = U_FAILURE(status) ? 0 : static_cast<std::int64_t>(raw) + dst;
    const std::int64_t local = saturatingAdd(at, offset);
    const std::int64_t days = floorDiv(local, kDayMs);
    std::int64_t ms = local % kDayMs;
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
    icu::GregorianCalendar* calendar = calendarFor(zoneFor(zone.timeZoneId));
    if (!calendar) return std::nullopt;
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
    calendar->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    calendar->set(UCAL_DATE, static_cast<int32_t>(day));
    calendar->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(hour));
    calendar->set(UCAL_MINUTE, static_cast<int32_t>(minute));
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate date = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return toInt64(date, IntRounding::towardZero);
}

bool isKnownZone(std::string_view id) {
    if (id.empty()) return false;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(id)));
    if (!zone) return false;
    icu::UnicodeString got;
    zone->getID(got);
    return got != icu::UnicodeString(u"Etc/Unknown");
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace quillmere::core::ZoneCalendar
