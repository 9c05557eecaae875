/*
 * Turns wake times into the short English phrases a client shows, with times and dates worded by
 * ICU. Instants are milliseconds, and what counts as today or tomorrow is decided by the caller's
 * calendar through sameDay, never by counting hours. The wording functions go through format,
 * which takes a cached formatter, sets a freshly zoned calendar on it and returns empty text on
 * failure. That cache is the one piece of shared state and belongs to each thread. The summary
 * line combines the pending list, the caller's own time wording and wakeIn.
 */
#include "core/wakes/WakeWords.h"

#include <algorithm>
#include <map>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "core/documents/Saturating.h"
#include "core/board/BackgroundLine.h"
#include "core/documents/IcuZones.h"
#include "core/text/TextRules.h"
#include "core/documents/Zones.h"

namespace quillmere::core::WakeWords {

namespace {

// One millisecond short of six days, tested with "greater than", so exactly 518,400,000 ms counts
// as far. Below that a wake lies at most six calendar days ahead, and its weekday can't be the
// same as today's. With a limit of seven days, a wake in 6 days 23 hours could land on today's
// weekday and be misread.
constexpr std::int64_t sixDaysLess1 = 518'399'999;

// Formatters are costly to make and not safe to share, so each thread keeps its own, by kind and locale.
enum class Form { shortTime, weekdayDayMonthFixed, weekdayFixed, weekdayDayMonth, dayMonth, weekday };

// The pointer stays owned by this thread's cache, so callers must not delete it or hand it to
// another thread. A failure returns null and is not cached, so the next call tries again.
icu::DateFormat* formatter(Form form, const icu::Locale& locale) {
    thread_local std::map<std::pair<Form, std::string>, std::unique_ptr<icu::DateFormat>> cache;
    const auto key = std::make_pair(form, std::string(locale.getName()));
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> made;
    // A skeleton only names the wanted fields; the generator picks their order and punctuation for
    // the locale, so "dMMM" can give "19 Mar" or "Mar 19". The two Fixed forms skip this and keep
    // their pattern's order in every locale.
    auto fromSkeleton = [&](const char* skeleton) -> std::unique_ptr<icu::DateFormat> {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            return nullptr;
        }
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        return std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    };
    switch (form) {
    case Form::shortTime: made.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)); break;
    case Form::weekdayDayMonthFixed:
        made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE d MMM"), locale, status);
        break;
    case Form::weekdayFixed:
        made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE"), locale, status);
        break;
    case Form::weekdayDayMonth: made = fromSkeleton("EEEdMMM"); break;
    case Form::dayMonth: made = fromSkeleton("dMMM"); break;
    case Form::weekday: made = fromSkeleton("EEE"); break;
    }
    // Both tests are needed: createTimeInstance reports failure by a null pointer and leaves
    // status alone, while the other forms report through status.
    if (U_FAILURE(status) || !made) {
        return nullptr;
    }
    return cache.emplace(key, std::move(made)).first->second.get();
}

// The calendar with its zone's offset at `at` from the system's zone database, when the database knows
// the zone; a zone of the caller's own making (no database id) keeps its rules.
std::unique_ptr<icu::Calendar> zonedAt(const icu::Calendar& calendar, std::int64_t at) {
    std::unique_ptr<icu::Calendar> c(calendar.clone());
    if (!c) {
        return nullptr;
    }
    icu::UnicodeString id;
    calendar.getTimeZone().getID(id);
    std::string name;
    id.toUTF8String(name);
    if (Zones::isKnown(name)) {
        // The calendar takes ownership of the zone, hence release(). Working on a clone leaves the
        // caller's calendar unchanged.
        c->adoptTimeZone(Zones::icuZoneAt(name, at).release());
    }
    return c;
}

// The time in a form, on the calendar given (its type and zone).
std::string format(Form form, std::int64_t at, const icu::Locale& locale, const icu::Calendar& calendar) {
    icu::DateFormat* f = formatter(form, locale);
    const auto zoned = zonedAt(calendar, at);
    if (!f || !zoned) {
        return {};
    }
    // Must happen before every use, because the cached formatter still holds the calendar and zone
    // of the previous call.
    f->setCalendar(*zoned);
    icu::UnicodeString text;
    f->format(static_cast<UDate>(at), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Replaces the narrow no-break space, which ICU can put before AM or PM, with an ordinary one. The
// search resumes at the replaced spot, so neighbouring ones are caught too.
std::string plainSpaces(std::string text) {
    const std::string narrow = "\u202F";
    for (std::size_t at = text.find(narrow); at != std::string::npos; at = text.find(narrow, at)) {
        text.replace(at, narrow.size(), " ");
    }
    return text;
}

// The calendar day of a time, as (extended year, day of year).
std::optional<std::pair<std::int32_t, std::int32_t>> dayOf(
    const icu::Calendar& calendar, std::int64_t at, int plusDays = 0) {
    std::unique_ptr<icu::Calendar> c = zonedAt(calendar, at);
    if (!c) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    c->setTime(static_cast<UDate>(at), status);
    // Moves by calendar field, so month and year ends carry over: 31 December 2024 plus one day
    // gives (2025, 1).
    if (plusDays != 0) {
        c->add(UCAL_DATE, plusDays, status);
    }
    const std::int32_t year = c->get(UCAL_EXTENDED_YEAR, status);
    const std::int32_t day = c->get(UCAL_DAY_OF_YEAR, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return std::make_pair(year, day);
}

// Only b is moved by plusDays, so the argument order matters: (at, now, 1) asks whether `at` falls
// on the day after now. If either day can't be worked out, the answer is false.
bool sameDay(const icu::Calendar& calendar, std::int64_t a, std::int64_t b, int plusDays = 0) {
    const auto x = dayOf(calendar, a);
    return x && x == dayOf(calendar, b, plusDays);
}

// The device's zone on the calendar's type: what "the user's current zone" means here. ICU's default
// zone is not asked: it reads a POSIX TZ rule as /etc/localtime's zone.
std::unique_ptr<icu::Calendar> deviceZoned(const icu::Calendar& calendar, std::int64_t at) {
    std::unique_ptr<icu::Calendar> c(calendar.clone());
    if (c) {
        c->adoptTimeZone(Zones::icuDeviceZoneAt(at).release());
    }
    return c;
}

// For values of zero or more. 90 over 60 leaves 30, which reaches (60 + 1) / 2 = 30, and gives 2;
// 89 gives 1.
std::int64_t roundedHalfAway(std::int64_t value, std::int64_t divisor) {
    return value / divisor + (value % divisor >= (divisor + 1) / 2 ? 1 : 0);
}

}  // namespace

std::vector<TaskWake> pending(const std::optional<std::vector<TaskWake>>& wakes) {
    std::vector<TaskWake> out;
    if (wakes) {
        std::copy_if(wakes->begin(), wakes->end(), std::back_inserter(out),
            [](const TaskWake& w) { return w.state == "pending"; });
    }
    // line() takes the front element as the next wake and relies on this order.
    std::stable_sort(out.begin(), out.end(), [](const TaskWake& a, const TaskWake& b) { return a.at < b.at; });
    return out;
}

std::vector<TaskWake> failed(const std::optional<std::vector<TaskWake>>& wakes) {
    std::vector<TaskWake> out;
    if (wakes) {
        std::copy_if(wakes->begin(), wakes->end(), std::back_inserter(out),
            [](const TaskWake& w) { return w.state == "failed"; });
    }
    return out;
}

// Each unit is rounded from the one already rounded, so no text shows 60 of a unit: 59,500 ms
// becomes 60 s, fails the seconds test and reads "in 1 min". Likewise 3,569,500 ms becomes 3,570
// s, then 60 min, and reads "in 1 h".
std::string wakeIn(std::int64_t milliseconds) {
    if (milliseconds < 1) {
        return "now";
    }
    const std::int64_t s = roundedHalfAway(milliseconds, 1000);
    if (s <= 59) {
        return "in " + std::to_string(s) + " s";
    }
    const std::int64_t m = roundedHalfAway(s, 60);
    if (m <= 59) {
        return "in " + std::to_string(m) + " min";
    }
    // Hours run up to 47 h 59 min. From 2,880 minutes the count is at least 2, so the plural
    // "days" fits; 3,599 minutes still give 2 and 3,600 give 3.
    if (m > 2879) {
        return "in " + std::to_string(roundedHalfAway(m, 1440)) + " days";
    }
    const std::int64_t h = m / 60;
    const std::int64_t r = m % 60;
    return "in " + std::to_string(h) + " h" + (r != 0 ? " " + std::to_string(r) + " min" : "");
}

std::string line(const std::optional<std::vector<TaskWake>>& wakes, std::int64_t now,
    const std::function<std::string(std::int64_t)>& when) {
    const std::vector<TaskWake> p = pending(wakes);
    if (p.empty()) {
        return {};
    }
    const TaskWake& first = p.front();
    std::string out = p.size() == 1 ? "Wakes " : std::to_string(p.size()) + " wakes, next ";
    // An overdue wake has a negative distance and reads "now". The reason comes last so that the
    // cut to 120 characters takes from it first.
    out += when(first.at) + ", " + wakeIn(saturatingSub(first.at, now)) + ": " + first.reason;
    return text::firstCharacters(out, 120);
}

std::string when(std::int64_t at, std::int64_t now, const icu::Calendar& calendar, const icu::Locale& locale) {
    const std::string time = plainSpaces(format(Form::shortTime, at, locale, calendar));
    if (sameDay(calendar, now, at)) {
        return "at " + time;
    }
    // At 23:50 a wake at 00:10 is "tomorrow", though only 20 minutes away.
    if (sameDay(calendar, at, now, 1)) {
        return "tomorrow at " + time;
    }
    const Form dateForm = saturatingSub(at, now) > sixDaysLess1 ? Form::weekdayDayMonthFixed : Form::weekdayFixed;
    return plainSpaces(format(dateForm, at, locale, calendar)) + " at " + time;
}

std::string clock(std::int64_t at, std::int64_t now, const icu::Calendar& calendar) {
    const icu::Locale& locale = icu::Locale::getDefault();
    // The device zone is taken at the wake's time, not at now, so a clock change in between is
    // reflected in the hour shown. This calendar only words the time; the day tests below use the
    // caller's.
    const auto local = deviceZoned(calendar, at);
    if (!local) {
        return {};
    }
    const std::string time = format(Form::shortTime, at, locale, *local);
    if (sameDay(calendar, now, at)) {
        return time;
    }
    if (sameDay(calendar, at, now, 1)) {
        return "tomorrow " + time;
    }
    return format(Form::weekdayDayMonth, at, locale, *local) + ", " + time;
}

std::string clockShort(std::int64_t at, std::int64_t now, const icu::Calendar& calendar) {
    const icu::Locale& locale = icu::Locale::getDefault();
    const auto local = deviceZoned(calendar, at);
    if (!local) {
        return {};
    }
    const std::string time = format(Form::shortTime, at, locale, *local);
    if (sameDay(calendar, now, at)) {
        return time;
    }
    // The short form has no "tomorrow", and from six days on it drops the time and shows only day
    // and month.
    if (saturatingSub(at, now) > sixDaysLess1) {
        return format(Form::dayMonth, at, locale, *local);
    }
    return format(Form::weekday, at, locale, *local) + " " + time;
}

std::string firedText(std::int64_t at, const std::string& reason, std::int64_t firedAt,
    const std::vector<std::string>& broughtBack, const std::optional<std::string>& setBy) {
    const std::int64_t late = saturatingSub(firedAt, at);
    // Up to and including 120,000 ms late, or early, counts as planned.
    std::string out = late >= 120'001 ? "Woke " + BackgroundLine::ranFor(late) + " late" : "Woke as planned";
    auto holds = [&](const char* word) {
        return std::find(broughtBack.begin(), broughtBack.end(), word) != broughtBack.end();
    };
    // "done" wins when both words are present; other words add nothing.
    if (holds("done")) {
        out += " and brought this task back from Done";
    } else if (holds("snoozed")) {
        out += " and brought this task back from Snoozed";
    }
    if (setBy) {
        out += ", set by " + *setBy;
    }
    return out + ": " + reason;
}

}  // namespace quillmere::core::WakeWords
