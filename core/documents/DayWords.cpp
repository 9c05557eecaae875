#include "core/documents/DayWords.h"

#include "core/documents/IcuZones.h"

#include <cmath>
#include <memory>
#include <optional>

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quillmere::core {

namespace {

icu::Locale gregorianLocale(const std::string& id) {
    icu::Locale locale(id.c_str());
    if (locale.isBogus()) locale = icu::Locale("en", "US");
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    return locale;
}

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto out = std::make_unique<icu::GregorianCalendar>(locale, status);
    if (U_FAILURE(status)) return nullptr;
    // Strict, so a moment beyond the calendar's range is an error instead of being pinned to its edge.
    out->setLenient(false);
    return out;
}

// The calendar takes the zone's offset at that moment, from the system's zone database.
std::optional<int32_t> julianDay(icu::Calendar& calendar, const DayCalendar& zone, UDate moment) {
    const double whole = std::floor(moment);
    const std::int64_t at = std::fabs(whole) < 9.2e18 ? static_cast<std::int64_t>(whole) : 0;
    calendar.adoptTimeZone(Zones::icuZoneAt(zone.timeZoneId, at).release());
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(moment, status);
    const int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

}  // namespace

std::string dayWord(double momentMs, int64_t nowMs, const DayCalendar& calendar, const std::string& localeId) {
    const icu::Locale locale = gregorianLocale(localeId);
    auto cal = makeCalendar(locale);
    // Beyond what a 64-bit count of milliseconds holds no calendar computes a day anyway.
    if (!cal || !std::isfinite(momentMs) || std::fabs(momentMs) >= 9.2e18) return "today";
    // Whole calendar days between the two local dates, so a day shortened or lengthened by a
    // daylight-saving change still counts as one.
    const auto now = julianDay(*cal, calendar, static_cast<UDate>(nowMs));
    const auto then = julianDay(*cal, calendar, momentMs);
    if (!then || !now) return "today";
    const int64_t days = static_cast<int64_t>(*now) - *then;
    if (days <= 0) return "today";
    if (days == 1) return "yesterday";

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return "today";
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(days < 7 ? u"EEEE" : u"MMMd"), status);
    if (U_FAILURE(status)) return "today";
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return "today";
    format.adoptCalendar(cal.release());
    icu::UnicodeString formatted;
    format.format(momentMs, formatted);
    std::string out = "on ";
    formatted.toUTF8String(out);
    return out;
}

}  // namespace quillmere::core
