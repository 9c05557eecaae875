#include "core/documents/DayWords.h"

#include <limits>

#include <gtest/gtest.h>

using quillmere::core::DayCalendar;
using quillmere::core::dayWord;

namespace {

const DayCalendar kNewYork{"America/New_York"};

// Milliseconds since 1970 of an ISO-like UTC instant, written out for readability.
constexpr int64_t utc(int64_t days, int hour, int minute) { return ((days * 24 + hour) * 60 + minute) * 60 * 1000; }

// Days since 1970 of some dates in 2026. 2026-03-08 (Sunday) is the spring-forward day in
// New York (02:00 EST -> 03:00 EDT, 07:00 UTC); 2026-11-01 (Sunday) falls back (02:00 EDT -> 01:00 EST, 06:00 UTC).
constexpr int64_t kMar2 = 20514;  // Monday
constexpr int64_t kMar5 = kMar2 + 3;
constexpr int64_t kMar8 = kMar2 + 6;
constexpr int64_t kMar9 = kMar2 + 7;
constexpr int64_t kMar12 = kMar2 + 10;
constexpr int64_t kNov1 = 20758;
constexpr int64_t kNov2 = kNov1 + 1;

}  // namespace

TEST(DayWords, CountsCalendarDaysAcrossDaylightSavingChanges) {
    struct Case {
        std::string name;
        int64_t moment;
        int64_t now;
        std::string word;
    };
    const std::vector<Case> cases = {
        // Spring forward: 2026-03-08 01:00 EST to 2026-03-09 00:30 EDT is 22.5 hours, yet the previous day.
        {"spring, under 24 h, previous day", utc(kMar8, 6, 0), utc(kMar9, 4, 30), "yesterday"},
        // 2026-03-07 23:59 EST to 2026-03-09 00:30 EDT is 23.5 hours but two calendar days.
        {"spring, under 24 h, two days back", utc(kMar8, 4, 59), utc(kMar9, 4, 30), "on Saturday"},
        // 2026-03-08 00:00 EST and 23:59 EDT are the same (23-hour) day.
        {"spring, same short day", utc(kMar8, 5, 0), utc(kMar9, 3, 59), "today"},
        // Fall back: 2026-11-01 00:05 EDT to 2026-11-02 23:55 EST is 48.8 hours, still only yesterday.
        {"fall, over 48 h, previous day", utc(kNov1, 4, 5), utc(kNov2 + 1, 4, 55), "yesterday"},
        // 2026-11-01 00:00 EDT and 23:59 EST are 25 hours apart on the same day.
        {"fall, both ends of the long day", utc(kNov1, 4, 0), utc(kNov2, 4, 59), "today"},
        {"later the same day", utc(kMar9, 5, 0), utc(kMar9, 20, 0), "today"},
        {"in the future", utc(kMar12, 12, 0), utc(kMar9, 12, 0), "today"},
        {"three days back", utc(kMar2, 15, 0), utc(kMar5, 15, 0), "on Monday"},
        {"six days back", utc(kMar2, 15, 0), utc(kMar8, 15, 0), "on Monday"},
        {"seven days back", utc(kMar2, 15, 0), utc(kMar9, 15, 0), "on Mar 2"},
        {"ten days back", utc(kMar2, 15, 0), utc(kMar12, 15, 0), "on Mar 2"},
        // 2026-03-06 02:00 UTC is still the 5th in New York.
        {"local date, not UTC date", utc(kMar5 + 1, 2, 0), utc(kMar12 + 2, 12, 0), "on Mar 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayWord(static_cast<double>(c.moment), c.now, kNewYork, "en_US"), c.word) << c.name;
    }
}

TEST(DayWords, AlwaysGregorianWhateverTheLocaleCalendar) {
    const double moment = static_cast<double>(utc(kMar5, 15, 0));
    const int64_t now = utc(kMar12 + 2, 15, 0);
    EXPECT_EQ(dayWord(moment, now, kNewYork, "en_US@calendar=islamic"), "on Mar 5");
    EXPECT_EQ(dayWord(moment, now, kNewYork, "en_US@calendar=hebrew"), "on Mar 5");
    // fa_IR defaults to the Persian calendar, where this day is the 14th of Esfand.
    EXPECT_EQ(dayWord(moment, now, kNewYork, "fa_IR"), "on \u06F5 \u0645\u0627\u0631\u0633");
    // Names and patterns follow the locale.
    EXPECT_EQ(dayWord(moment, now, kNewYork, "de_DE"), "on 5. März");
}

TEST(DayWords, UsesTheGivenZone) {
    // 2026-03-09 03:00 UTC is the 8th in New York and the 9th in Berlin; now is the 9th noon in both.
    const double moment = static_cast<double>(utc(kMar9, 3, 0));
    const int64_t now = utc(kMar9, 16, 0);
    EXPECT_EQ(dayWord(moment, now, kNewYork, "en_US"), "yesterday");
    EXPECT_EQ(dayWord(moment, now, DayCalendar{"Europe/Berlin"}, "en_US"), "today");
}

TEST(DayWords, MomentsOutsideTheCalendarReadToday) {
    const int64_t now = utc(kMar9, 12, 0);
    for (double moment :
        {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(dayWord(moment, now, kNewYork, "en_US"), "today") << moment;
    }
    // A zone id that is not known falls back to UTC rather than failing.
    EXPECT_EQ(dayWord(static_cast<double>(utc(kMar8, 12, 0)), now, DayCalendar{"Nowhere/City"}, "en_US"), "yesterday");
}

TEST(DayWords, DeviceCalendarFollowsTheSystemZone) {
    // The test runs with TZ set (see the test's declaration), as a desktop session sets it.
    EXPECT_EQ(DayCalendar::device().timeZoneId, "America/New_York");
}
