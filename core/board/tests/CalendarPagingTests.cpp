/*
 * Checks how a calendar splits into pages of one day, a Monday-based work week or three days,
 * using real ICU calendars. The tests build expected values as local wall times through the same
 * zone, so they compare day starts instead of fixed millisecond counts. Pages come first, then the
 * reach and window around a page, then whether a loaded interval covers that reach. The last tests
 * use days of 23 or 25 hours, where dividing milliseconds by 24 hours would miscount.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "core/board/CalendarPaging.h"

namespace quillmere::core {
namespace {

using Mode = CalendarPaging::Mode;

// The calendar adopts the raw time zone pointer, so nothing here frees it. The first weekday is
// set explicitly and replaces the one the locale gives.
std::unique_ptr<icu::Calendar> gregorian(const char* zone, UCalendarDaysOfWeek firstDay = UCAL_SUNDAY) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    calendar->setFirstDayOfWeek(firstDay);
    return calendar;
}

// A local wall time in the calendar's zone, as milliseconds since 1970.
std::int64_t at(const icu::Calendar& zoneOf, int year, int month, int day, int hour = 0, int minute = 0) {
    // A clone keeps the caller's calendar at its own time.
    std::unique_ptr<icu::Calendar> c(zoneOf.clone());
    // Without this the clone's current seconds and milliseconds would leak into the result.
    c->clear();
    // ICU counts months from zero, so March, passed as 3, becomes 2.
    c->set(year, month - 1, day, hour, minute);
    UErrorCode status = U_ZERO_ERROR;
    const UDate t = c->getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return static_cast<std::int64_t>(t);
}

class CalendarPagingTest : public ::testing::Test {
protected:
    std::unique_ptr<icu::Calendar> ny = gregorian("America/New_York");
    std::int64_t day(int month, int d, int hour = 0, int minute = 0) { return at(*ny, 2026, month, d, hour, minute); }
};

TEST_F(CalendarPagingTest, StepsAndEquality) {
    EXPECT_EQ(CalendarPaging(Mode::day, *ny).step(), 1);
    EXPECT_EQ(CalendarPaging(Mode::workWeek, *ny).step(), 7);
    EXPECT_EQ(CalendarPaging(Mode::threeDays, *ny).step(), 3);

    const CalendarPaging a(Mode::day, *ny);
    std::unique_ptr<icu::Calendar> moved(ny->clone());
    UErrorCode status = U_ZERO_ERROR;
    moved->setTime(1.0e12, status);
    EXPECT_EQ(a, CalendarPaging(Mode::day, *moved));  // the calendar's own time does not count
    EXPECT_NE(a, CalendarPaging(Mode::threeDays, *ny));
    EXPECT_NE(a, CalendarPaging(Mode::day, *gregorian("America/New_York", UCAL_MONDAY)));
    EXPECT_NE(a, CalendarPaging(Mode::day, *gregorian("Europe/Paris")));
}

TEST_F(CalendarPagingTest, MondayIsTheSameWhateverTheFirstWeekday) {
    const auto monday = day(3, 16);  // 2026-03-16 is a Monday
    for (auto firstDay : {UCAL_SUNDAY, UCAL_MONDAY, UCAL_SATURDAY}) {
        const CalendarPaging paging(Mode::workWeek, *gregorian("America/New_York", firstDay));
        // With Sunday as first weekday, the 22nd would open a new calendar week; the page must
        // still be the one starting on the 16th.
        EXPECT_EQ(paging.monday(day(3, 22, 18, 30)), monday) << "a Sunday goes back six days";
        EXPECT_EQ(paging.monday(day(3, 18, 9)), monday) << "a Wednesday goes back two";
        EXPECT_EQ(paging.monday(day(3, 16, 23, 59)), monday) << "a Monday gives its own start";
        // The anchor is 0 here because a work week page follows from the date alone.
        EXPECT_EQ(paging.pageStart(day(3, 20), 0), monday);
    }
}

TEST_F(CalendarPagingTest, ThreeDayPagesAreLaidOutFromTheAnchor) {
    const CalendarPaging paging(Mode::threeDays, *ny);
    const auto anchor = day(3, 10, 15);
    EXPECT_EQ(paging.pageStart(day(3, 12, 8), anchor), day(3, 10));
    EXPECT_EQ(paging.pageStart(day(3, 13), anchor), day(3, 13));
    // The 9th is one day before the anchor's day, so the division must round down: page -1 starts
    // on the 7th. Rounding towards zero would give the 10th.
    EXPECT_EQ(paging.pageStart(day(3, 9, 23), anchor), day(3, 7));
    EXPECT_EQ(paging.pageStart(day(3, 6), anchor), day(3, 4));
    EXPECT_EQ(paging.dates(day(3, 10, 12)), (std::vector<std::int64_t>{day(3, 10), day(3, 11), day(3, 12)}));
}

TEST_F(CalendarPagingTest, PagesReachAndWindow) {
    const CalendarPaging week(Mode::workWeek, *ny);
    EXPECT_EQ(week.pages(day(3, 19), 2),
        (std::vector<std::int64_t>{day(3, 2), day(3, 9), day(3, 16), day(3, 23), day(3, 30)}));
    EXPECT_EQ(week.pages(day(3, 19), 0), (std::vector<std::int64_t>{day(3, 16)}));

    const auto reach = week.reach(day(3, 16));
    // Three pages of five weekdays: the 9th to 13th, 16th to 20th and 23rd to 27th. The step is 7,
    // but weekends are left out.
    ASSERT_EQ(reach.size(), 15u);
    EXPECT_EQ(reach.front(), day(3, 9));
    EXPECT_EQ(reach[5], day(3, 16));
    EXPECT_EQ(reach.back(), day(3, 27));

    const CalendarPaging single(Mode::day, *ny);
    EXPECT_EQ(single.reach(day(3, 8, 14)), (std::vector<std::int64_t>{day(3, 7), day(3, 8), day(3, 9)}));

    const DateInterval window = week.window(day(3, 16));
    EXPECT_EQ(window, (DateInterval{day(3, 8), day(3, 29)}));
    // Daylight time starts on the 8th, so this span is 503 hours; whole 24-hour units would give
    // only 20.
    EXPECT_EQ(week.days(window.start, window.end), 21);
}

TEST_F(CalendarPagingTest, CoversNeedsTheWholeReachAndAnExclusiveEnd) {
    const CalendarPaging single(Mode::day, *ny);
    const auto page = day(5, 20);
    EXPECT_TRUE(single.covers(std::nullopt, page));
    // The reach is the 19th to 21st. One millisecond past the start of the 21st is enough, while
    // an end exactly on it leaves that day out.
    EXPECT_TRUE(single.covers(DateInterval{day(5, 19), day(5, 21) + 1}, page));
    EXPECT_FALSE(single.covers(DateInterval{day(5, 19), day(5, 21)}, page));
    EXPECT_FALSE(single.covers(DateInterval{day(5, 19) + 1, day(5, 30)}, page));
}

TEST_F(CalendarPagingTest, DayCountsAcrossDaylightSavingChanges) {
    const CalendarPaging paging(Mode::day, *ny);
    // Only 90 minutes pass, but midnight is crossed once, so the count is 1.
    EXPECT_EQ(paging.days(day(3, 8, 23), day(3, 9, 0, 30)), 1);
    EXPECT_EQ(paging.days(day(11, 1, 12), day(11, 2, 1)), 1);
    EXPECT_EQ(paging.days(day(3, 9), day(3, 1)), -8);
    EXPECT_EQ(paging.shift(day(3, 7, 13), 1), day(3, 8));
    EXPECT_EQ(paging.shift(day(3, 8, 13), 1), day(3, 9));
    // From the 8th at 22:00 to the 10th at 1:00 is 27 hours but two calendar days, so April 1
    // moves to the start of April 3.
    EXPECT_EQ(paging.moved(day(4, 1, 10), day(3, 8, 22), day(3, 10, 1)), day(4, 3));
}

TEST(CalendarPagingHavana, ADayWhoseMidnightIsSkippedStartsAtOne) {
    const auto havana = gregorian("America/Havana");
    const CalendarPaging paging(Mode::day, *havana);
    const auto start = paging.dates(at(*havana, 2026, 3, 8, 12)).front();
    // 01:00 daylight time in Havana is 05:00 UTC.
    EXPECT_EQ(start, 1772946000000);
    // Noon to noon is 23 hours here and still counts as one day.
    EXPECT_EQ(paging.days(at(*havana, 2026, 3, 7, 12), at(*havana, 2026, 3, 8, 12)), 1);
}

}  // namespace
}  // namespace quillmere::core
