/*
 * Checks the snooze choices offered for a day, the day arithmetic behind them and the rule that
 * decides whether a task is snoozed. Presets start from a day text and work out later days with
 * addDaysYmd, which reads its input leniently and hands back text it cannot split into three
 * numbers. The instant-based functions need a zone, because the same moment can fall on different
 * days and a local day is not always 24 hours long.
 */
#include "core/wakes/Snooze.h"

#include "core/wakes/tests/WakeTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using wakes_test::NewYork;
using wakes_test::utc;
using Kind = Snooze::Preset::Kind;

TEST(SnoozeTest, PresetsOnEveryWeekday) {
    struct Case {
        const char* today;  // 2026-01-04 is a Sunday
        std::vector<Snooze::Preset> presets;
    };
    // The weekend means Saturday and the week means Monday. A choice that would fall on the same
    // day as "Tomorrow" is dropped: Monday on a Sunday, Saturday on a Friday. On a Saturday the
    // weekend is the one 7 days on, which puts it after "Next week", so the list stays in date
    // order.
    const Case cases[] = {
        {"2026-01-04", {{Kind::tomorrow, "Tomorrow", "2026-01-05"}, {Kind::weekend, "Next weekend", "2026-01-10"}}},
        {"2026-01-05",
            {{Kind::tomorrow, "Tomorrow", "2026-01-06"}, {Kind::weekend, "This weekend", "2026-01-10"},
                {Kind::week, "Next week", "2026-01-12"}}},
        {"2026-01-06",
            {{Kind::tomorrow, "Tomorrow", "2026-01-07"}, {Kind::weekend, "This weekend", "2026-01-10"},
                {Kind::week, "Next week", "2026-01-12"}}},
        {"2026-01-07",
            {{Kind::tomorrow, "Tomorrow", "2026-01-08"}, {Kind::weekend, "This weekend", "2026-01-10"},
                {Kind::week, "Next week", "2026-01-12"}}},
        {"2026-01-08",
            {{Kind::tomorrow, "Tomorrow", "2026-01-09"}, {Kind::weekend, "This weekend", "2026-01-10"},
                {Kind::week, "Next week", "2026-01-12"}}},
        {"2026-01-09", {{Kind::tomorrow, "Tomorrow", "2026-01-10"}, {Kind::week, "Next week", "2026-01-12"}}},
        {"2026-01-10",
            {{Kind::tomorrow, "Tomorrow", "2026-01-11"}, {Kind::week, "Next week", "2026-01-12"},
                {Kind::weekend, "Next weekend", "2026-01-17"}}},
        // Unreadable: a Sunday whose every day is the text itself, so only "Tomorrow" stays.
        {"soon", {{Kind::tomorrow, "Tomorrow", "soon"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Snooze::presets(c.today, NewYork), c.presets) << c.today;
}

TEST(SnoozeTest, DayArithmeticCarriesAndReadsLeniently) {
    const DayCalendar utcCalendar{"UTC"};
    EXPECT_EQ(Snooze::addDaysYmd("2024-01-31", 1, NewYork), "2024-02-01");
    // 2024 is a leap year, so day 30 of February carries over to 1 March even when no days are
    // added. RecurrenceEvaluator's addDays hands the same text back unchanged.
    EXPECT_EQ(Snooze::addDaysYmd("2024-02-30", 0, NewYork), "2024-03-01");
    EXPECT_EQ(Snooze::addDaysYmd("2024-1-5", 1, NewYork), "2024-01-06");
    EXPECT_EQ(Snooze::addDaysYmd("+2024-12-31", 1, utcCalendar), "2025-01-01");
    EXPECT_EQ(Snooze::addDaysYmd("2024-03-01", -1, utcCalendar), "2024-02-29");
    EXPECT_EQ(Snooze::addDaysYmd("2026-03-07", 1, NewYork), "2026-03-08");
    // Two pieces do not make a date, so the text comes back as it was.
    EXPECT_EQ(Snooze::addDaysYmd("2024-01", 1, NewYork), "2024-01");
    EXPECT_EQ(Snooze::addDaysYmd("a-b-c", 1, NewYork), "a-b-c");
    EXPECT_EQ(Snooze::kindFromString("weekend"), Kind::weekend);
    EXPECT_EQ(Snooze::kindFromString("month"), std::nullopt);
    EXPECT_EQ(Snooze::toString(Kind::week), "week");
}

TEST(SnoozeTest, TodayAndNextMidnightFollowTheZone) {
    // 2026-03-08 04:30 UTC is still the evening of 2026-03-07 in New York.
    EXPECT_EQ(Snooze::todayYmd(utc(2026, 3, 8, 4, 30), NewYork), "2026-03-07");
    EXPECT_EQ(Snooze::todayYmd(utc(2026, 3, 8, 4, 30), DayCalendar{"UTC"}), "2026-03-08");
    const std::int64_t hour = 3600000;
    const std::int64_t springStart = utc(2026, 3, 8, 5);  // midnight EST
    // Starting exactly at midnight gives the following midnight and not the same one. The clock
    // jumps forward that night, so the day has 23 hours, and adding a fixed 24 would land at
    // 01:00.
    EXPECT_EQ(Snooze::nextMidnight(springStart, NewYork) - springStart, 23 * hour);
    const std::int64_t autumnStart = utc(2026, 11, 1, 4);  // midnight EDT
    // The clock goes back on this day, so it lasts 25 hours.
    EXPECT_EQ(Snooze::nextMidnight(autumnStart, NewYork) - autumnStart, 25 * hour);
    // From 08:15 local time to the next local midnight, which is 05:00 UTC in winter.
    EXPECT_EQ(Snooze::nextMidnight(utc(2026, 1, 5, 13, 15), NewYork), utc(2026, 1, 6, 5));
}

// The mode "done" beats a future due date, and "snoozed" is enough without one. In the other cases
// tried, an open task is snoozed while its due day lies after today. On the due day itself it is
// back, and a completed task does not count.
TEST(SnoozeTest, SnoozedRule) {
    auto task = [](std::optional<std::string> mode, bool completed, std::optional<std::string> due) {
        TaskDoc t;
        t.mode = std::move(mode);
        t.completed = completed;
        if (due) t.schedule.due = WallTime{*due, std::nullopt, false};
        return t;
    };
    EXPECT_FALSE(Snooze::isSnoozed(task("done", false, "2099-01-01T09:00"), "2026-01-01"));
    EXPECT_TRUE(Snooze::isSnoozed(task("snoozed", false, std::nullopt), "2026-01-01"));
    EXPECT_TRUE(Snooze::isSnoozed(task("paused", false, "2099-01-01T09:00"), "2026-01-01"));
    EXPECT_FALSE(Snooze::isSnoozed(task("paused", false, "2099-01-01T09:00"), "2099-01-01"));
    EXPECT_FALSE(Snooze::isSnoozed(task(std::nullopt, true, "2099-01-01T09:00"), "2026-01-01"));
    EXPECT_FALSE(Snooze::isSnoozed(task(std::nullopt, false, std::nullopt), "2026-01-01"));
    EXPECT_EQ(Snooze::snoozeUntil(task(std::nullopt, false, "2099-01-01T09:00")), "2099-01-01");
    // The day is the first ten characters of the due text; a shorter text is kept whole.
    EXPECT_EQ(Snooze::snoozeUntil(task(std::nullopt, false, "2099")), "2099");
    EXPECT_EQ(Snooze::snoozeUntil(task(std::nullopt, false, std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
