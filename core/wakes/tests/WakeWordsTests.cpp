/*
 * Checks the texts shown for wakes: when one is due, how long remains, the summary line and the
 * message after firing. Each test passes in its own `now` and the fixture's New York calendar,
 * which decides the day words. The clock texts take their time of day from the process's TZ
 * instead, so tests that read them pin TZ first. The fixture fixes ICU's default locale before the
 * first test, because the clock calls take no locale.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "core/documents/tests/LocalTimeZones.h"
#include "core/wakes/WakeWords.h"

namespace quillmere::core {
namespace {

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

class WakeWordsTest : public ::testing::Test {
protected:
    // The user's locale is ICU's default; pinned so the process's own never matters. (The clock's
    // zone is the device's: the tests that read it pin TZ.)
    static void SetUpTestSuite() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }

    // Built by a lambda called on the spot because the ICU constructor needs an error code to
    // write to. The calendar takes ownership of the time zone, so nothing else deletes it.
    std::unique_ptr<icu::Calendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("America/New_York"), status);
    }();
    icu::Locale english{"en_US"};

    // A New York wall time in March 2026 (daylight time from the 8th).
    std::int64_t march(int d, int h, int m = 0) {
        // Works on a clone so the shared calendar keeps its state. Clearing comes before setting
        // because set leaves seconds and milliseconds alone, and those of the moment of
        // construction would otherwise stay in the result.
        std::unique_ptr<icu::Calendar> c(calendar->clone());
        c->clear();
        c->set(2026, UCAL_MARCH, d, h, m);
        UErrorCode status = U_ZERO_ERROR;
        return static_cast<std::int64_t>(c->getTime(status));
    }

    static TaskWake wake(std::string id, std::int64_t at, std::string state = "pending", std::string reason = "r") {
        TaskWake w;
        w.id = std::move(id);
        w.at = at;
        w.state = std::move(state);
        w.reason = std::move(reason);
        return w;
    }
};

TEST_F(WakeWordsTest, WhenInTheUsersWords) {
    EXPECT_EQ(WakeWords::when(march(12, 9), march(12, 8), *calendar, english), "at 9:00 AM");
    // Day words follow calendar days, not elapsed time: this wake is only 9 hours and 1 minute
    // ahead, yet it is tomorrow's.
    EXPECT_EQ(WakeWords::when(march(13, 9), march(12, 23, 59), *calendar, english), "tomorrow at 9:00 AM");
    EXPECT_EQ(WakeWords::when(march(20, 9), march(16, 8), *calendar, english), "Fri at 9:00 AM");
    // Six days and a minute ahead names the date; five days, the weekday.
    EXPECT_EQ(WakeWords::when(march(19, 9), march(13, 8, 59), *calendar, english), "Thu 19 Mar at 9:00 AM");
    EXPECT_EQ(WakeWords::when(march(18, 9), march(13, 9), *calendar, english), "Wed at 9:00 AM");
    // A past time within the last days is also named by its weekday.
    EXPECT_EQ(WakeWords::when(march(10, 21, 30), march(12, 8), *calendar, english), "Tue at 9:30 PM");
    // The locale changes only the clock format; the word "at" stays English. This text also uses
    // plain spaces, unlike the clock texts below.
    EXPECT_EQ(WakeWords::when(march(12, 9), march(12, 8), *calendar, icu::Locale("de_DE")), "at 09:00");
}

TEST_F(WakeWordsTest, ClockKeepsTheLocalesOwnSpaces) {
    // The clock's zone is the device's.
    testsupport::PinnedTZ zone(std::string("America/New_York"));
    // ICU's English format puts a narrow no-break space, U+202F, before AM and PM, and it must
    // survive unchanged.
    EXPECT_EQ(WakeWords::clock(march(12, 9), march(12, 8), *calendar), "9:00\u202FAM");
    EXPECT_EQ(WakeWords::clock(march(13, 9), march(12, 8), *calendar), "tomorrow 9:00\u202FAM");
    EXPECT_EQ(WakeWords::clock(march(19, 9), march(12, 8), *calendar), "Thu, Mar 19, 9:00\u202FAM");

    EXPECT_EQ(WakeWords::clockShort(march(12, 17, 5), march(12, 8), *calendar), "5:05\u202FPM");
    const std::int64_t now = march(13, 9);
    // 518,400,000 ms is six days. One millisecond less still shows the weekday and time, with
    // 8:59:59.999 cut to 8:59; from six days on only the date is left.
    EXPECT_EQ(WakeWords::clockShort(now + 518'399'999, now, *calendar), "Thu 8:59\u202FAM");
    EXPECT_EQ(WakeWords::clockShort(now + 518'400'000, now, *calendar), "Mar 19");
    // The short form names tomorrow by its weekday, where the long form says "tomorrow".
    EXPECT_EQ(WakeWords::clockShort(march(14, 9), now, *calendar), "Sat 9:00\u202FAM");
}

// The clock reads the time as the C library does under every TZ, POSIX rules and TZ unset included.
TEST_F(WakeWordsTest, TheClockIsTheCLibrarysLocalTimeUnderEveryTZ) {
    for (const auto& tz : testsupport::localTimeZones()) {
        // The pin covers every instant of this zone, and the expected text is computed under it
        // too, so both sides read the same TZ.
        testsupport::PinnedTZ pinned(tz);
        for (const std::int64_t ms : testsupport::localTimeInstants()) {
            // `now` on the wake's own day by the calendar, so only the time is shown.
            EXPECT_EQ(WakeWords::clock(ms, ms, *calendar), testsupport::libcEnglishShortTime(ms))
                << testsupport::zoneName(tz) << " at " << ms;
            EXPECT_EQ(WakeWords::clockShort(ms, ms, *calendar), testsupport::libcEnglishShortTime(ms))
                << testsupport::zoneName(tz) << " at " << ms;
        }
    }
}

TEST_F(WakeWordsTest, WakeIn) {
    // Zero and negative waits are "now", but 1 ms is already "in 0 s". Seconds are rounded before
    // the unit is chosen, so 59,600 ms becomes 60 s and reads as a minute. From 48 hours on, days
    // are rounded with halves going up: 60 hours is 2.5 days, shown as 3. The largest value must
    // pass through without overflow.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "now"},
        {-5000, "now"},
        {1, "in 0 s"},
        {400, "in 0 s"},
        {59'400, "in 59 s"},
        {59'600, "in 1 min"},
        {90 * minute, "in 1 h 30 min"},
        {2 * hour, "in 2 h"},
        {47 * hour + 59 * minute, "in 47 h 59 min"},
        {48 * hour, "in 2 days"},
        {60 * hour, "in 3 days"},
        {INT64_MAX, "in 106751991167 days"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(WakeWords::wakeIn(ms), text) << ms;
    }
}

TEST_F(WakeWordsTest, ListsAndSummaryLine) {
    const std::vector<TaskWake> wakes{wake("a", 300), wake("b", 100, "failed"), wake("c", 200), wake("d", 200),
        wake("e", 50, "fired"), wake("f", 10, "failed")};
    std::vector<std::string> ids;
    for (const auto& w : WakeWords::pending(wakes)) ids.push_back(w.id);
    // Pending wakes are ordered by time, with "c" and "d" tied at 200 in list order. Failed ones
    // keep the list's order, "b" at 100 before "f" at 10, and the fired one is in neither list.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "a"}));
    ids.clear();
    for (const auto& w : WakeWords::failed(wakes)) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "f"}));
    EXPECT_TRUE(WakeWords::pending(std::nullopt).empty());

    const std::int64_t now = march(12, 14, 40);
    // The line gets its wording of the time through this callback, so it needs no calendar or
    // locale itself.
    const auto words = [&](std::int64_t at) { return WakeWords::when(at, now, *calendar, english); };
    const std::vector<TaskWake> three{
        wake("x", march(14, 9)), wake("y", march(13, 9), "pending", "Check the build"), wake("z", march(15, 9))};
    // The earliest wake supplies time and reason although it is second in the list. From 14:40 to
    // 9:00 the next day is 18 h 20 min. With a single wake the count is left out.
    EXPECT_EQ(WakeWords::line(three, now, words), "3 wakes, next tomorrow at 9:00 AM, in 18 h 20 min: Check the build");
    EXPECT_EQ(WakeWords::line(std::vector<TaskWake>{three[1]}, now, words),
        "Wakes tomorrow at 9:00 AM, in 18 h 20 min: Check the build");
    EXPECT_EQ(WakeWords::line(std::vector<TaskWake>{wake("f", 1, "failed")}, now, words), "");
    const std::string longLine =
        WakeWords::line(std::vector<TaskWake>{wake("l", now + day, "pending", std::string(200, 'w'))}, now, words);
    // The whole line is capped at 120 bytes. The lead before the reason takes 36, which leaves 84
    // for the 200-letter reason.
    EXPECT_EQ(longLine.size(), 120u);
    EXPECT_EQ(longLine.substr(0, 40), "Wakes tomorrow at 2:40 PM, in 24 h: wwww");
}

TEST_F(WakeWordsTest, FiredText) {
    // Up to two minutes late still counts as planned: 121,000 minus 1,000 is exactly 120,000 ms.
    // One millisecond more is reported as 2 min late.
    EXPECT_EQ(
        WakeWords::firedText(1000, "Check the build", 121'000, {}, std::nullopt), "Woke as planned: Check the build");
    EXPECT_EQ(
        WakeWords::firedText(1000, "Check the build", 121'001, {}, std::nullopt), "Woke 2 min late: Check the build");
    EXPECT_EQ(WakeWords::firedText(0, "Check the build", 5 * minute, {"snoozed"}, std::nullopt),
        "Woke 5 min late and brought this task back from Snoozed: Check the build");
    // When both modes are given, Done is the one named, whatever the order suggests, and the last
    // argument adds who set it.
    EXPECT_EQ(WakeWords::firedText(0, "r", 0, {"snoozed", "done"}, "person"),
        "Woke as planned and brought this task back from Done, set by person: r");
    // Fired minus planned would overflow here, so the lateness has to be found without a plain
    // subtraction; firing early counts as planned. A mode other than snoozed or done adds no
    // words.
    EXPECT_EQ(WakeWords::firedText(INT64_MAX, "r", INT64_MIN, {"other"}, std::nullopt), "Woke as planned: r");
}

}  // namespace
}  // namespace quillmere::core
