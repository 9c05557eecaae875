/*
 * Checks how wakes are placed in time and how they are put into words. The time tests turn local
 * days and clock times into UTC instants and back, with most weight on the days when clocks
 * change. The model tests cover which wakes are still pending, which mode a task is in and whether
 * a change of mode is allowed. The rest compare exact English texts, which depend on a given zone
 * or a given today, so no result rests on the real clock.
 */
#include "core/wakes/WakeModel.h"

#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/tests/WakeTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using wakes_test::NewYork;
using wakes_test::utc;
using wakes_test::wake;

TEST(WakeTime, DaylightSavingInNewYork) {
    // The clock moves at 02:00, so midnight still has the winter offset of five hours.
    EXPECT_EQ(WakeOps::dayStartAt("2026-03-08", NewYork), utc(2026, 3, 8, 5));
    // 2:30 does not exist on 2026-03-08: it reads as 3:30 daylight time.
    EXPECT_EQ(WakeOps::dayAtTime("2026-03-08", {2, 30}, NewYork), utc(2026, 3, 8, 7, 30));
    // 1:30 happens twice on 2026-11-01: the first, daylight time.
    EXPECT_EQ(WakeOps::dayAtTime("2026-11-01", {1, 30}, NewYork), utc(2026, 11, 1, 5, 30));
    // After the change the offset is five hours, so 3:00 is 08:00 UTC. Adding three hours to
    // midnight, which is 04:00 UTC, would give 07:00.
    EXPECT_EQ(WakeOps::dayAtTime("2026-11-01", {3, 0}, NewYork), utc(2026, 11, 1, 8, 0));
    // One minute apart, on either side of local midnight.
    EXPECT_EQ(WakeOps::localDay(utc(2026, 3, 8, 4, 59), NewYork), "2026-03-07");
    EXPECT_EQ(WakeOps::localDay(utc(2026, 3, 8, 5, 0), NewYork), "2026-03-08");
    EXPECT_EQ(WakeOps::hourMinute(utc(2026, 3, 8, 7, 30), NewYork), (std::pair<int, int>{3, 30}));
}

// Havana moves its clocks at midnight, so 00:00 does not exist on this day and the day starts at
// 01:00. The last check matters most: the start of a day must still belong to that day and not to
// the evening before.
TEST(WakeTime, MidnightSkippedInHavana) {
    const DayCalendar havana{"America/Havana"};
    const std::int64_t start = WakeOps::dayStartAt("2026-03-08", havana);
    EXPECT_EQ(start, utc(2026, 3, 8, 5));
    EXPECT_EQ(WakeOps::hourMinute(start, havana), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(WakeOps::localDay(start, havana), "2026-03-08");
}

TEST(WakeTime, HalfHourZoneAndLenientDays) {
    const DayCalendar stJohns{"America/St_Johns"};
    // Newfoundland is three and a half hours behind UTC in winter, so code that counts in entire
    // hours would miss this.
    EXPECT_EQ(WakeOps::dayStartAt("2026-01-15", stJohns), utc(2026, 1, 15, 3, 30));
    EXPECT_EQ(WakeOps::hourMinute(utc(2026, 1, 15, 3, 29), stJohns), (std::pair<int, int>{23, 59}));
    EXPECT_EQ(WakeOps::dayStartAt("2026-3-5", DayCalendar{"UTC"}), utc(2026, 3, 5));
    // Month 13 carries over into January of the next year.
    EXPECT_EQ(WakeOps::dayStartAt("2026-13-01", DayCalendar{"UTC"}), utc(2027, 1, 1));
    // A text without exactly three number pieces gives 0, and so does a year too far out for the
    // calendar.
    EXPECT_EQ(WakeOps::dayStartAt("2026-03", DayCalendar{"UTC"}), 0);
    EXPECT_EQ(WakeOps::dayStartAt("2026-03-05-01", DayCalendar{"UTC"}), 0);
    EXPECT_EQ(WakeOps::dayStartAt("99999999-03-05", DayCalendar{"UTC"}), 0);
    EXPECT_EQ(WakeOps::dayStartAt("1970-01-02", DayCalendar{"No/Zone"}), 86400000);  // an unknown zone counts as UTC
    // Extreme instants give a day and a clock, never undefined behaviour.
    EXPECT_FALSE(WakeOps::localDay(INT64_MAX, NewYork).empty());
    EXPECT_FALSE(WakeOps::localDay(INT64_MIN, NewYork).empty());
}

// Pending wakes are ordered by time and then by id, so "a" comes before "b" at 100. The fired wake
// at 10 would come first if it were not filtered out by its status.
TEST(WakeModel, PendingOrderAndNext) {
    const std::vector<TaskWake> wakes = {
        wake("b", 100), wake("c", 50, {}, "failed"), wake("a", 100), wake("z", 10, {}, "fired"), wake("d", 20)};
    const auto pending = WakeModel::pending(wakes);
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].id, "d");
    EXPECT_EQ(pending[1].id, "a");
    EXPECT_EQ(pending[2].id, "b");
    EXPECT_EQ(WakeModel::next(wakes)->id, "d");
    // A task without a list of wakes behaves like one with an empty list.
    EXPECT_EQ(WakeModel::next(std::nullopt), std::nullopt);
    EXPECT_TRUE(WakeModel::pending(std::nullopt).empty());
}

// Follows one task through a series of changes, so each check builds on the state before it. A due
// day after today means snoozed, and on the day itself the task is active again. "paused" gives
// the same result as an unset mode here.
TEST(WakeModel, EffectiveMode) {
    TaskDoc task;
    EXPECT_EQ(WakeModel::mode(task, "2026-03-13"), "active");
    task.schedule.due = WallTime{"2026-03-13T00:00:00", std::nullopt, true};
    EXPECT_EQ(WakeModel::mode(task, "2026-03-13"), "active");
    EXPECT_EQ(WakeModel::mode(task, "2026-03-12"), "snoozed");
    task.mode = "paused";
    EXPECT_EQ(WakeModel::mode(task, "2026-03-12"), "snoozed");
    // Completion is looked at before the due date, so the future day no longer matters.
    task.completed = true;
    EXPECT_EQ(WakeModel::mode(task, "2026-03-12"), "done");
    // An explicit "active" wins over both the completed flag and the future due day.
    task.mode = "active";
    EXPECT_EQ(WakeModel::mode(task, "2026-03-12"), "active");
}

// Counts pending wakes alone: the list named `three` holds four, one of them fired, and the
// message says 3. Marking a task done needs none left, while snoozing needs at least one, so a
// task whose single wake failed cannot be snoozed. Other modes, known or not, pass without a
// check.
TEST(WakeModel, ModeChecks) {
    const std::vector<TaskWake> one = {wake("a", 1)};
    const std::vector<TaskWake> three = {wake("a", 1), wake("b", 2), wake("c", 3), wake("d", 4, {}, "fired")};
    const std::vector<TaskWake> failedOnly = {wake("a", 1, {}, "failed")};
    EXPECT_EQ(
        WakeModel::check("done", one), "This task has 1 wake. Remove them with task_wake before marking it done.");
    EXPECT_EQ(
        WakeModel::check("done", three), "This task has 3 wakes. Remove them with task_wake before marking it done.");
    EXPECT_EQ(
        WakeModel::check("snoozed", failedOnly), "This task has no wakes. Add one with task_wake before snoozing.");
    EXPECT_EQ(WakeModel::check("snoozed", std::nullopt), std::string(WakeModel::errSnoozeNoWakes));
    EXPECT_EQ(WakeModel::check("snoozed", one), std::nullopt);
    EXPECT_EQ(WakeModel::check("active", three), std::nullopt);
    EXPECT_EQ(WakeModel::check("whatever", three), std::nullopt);
}

TEST(WakeModel, Clocks) {
    // Hour 0 and hour 12 are both shown as 12, with AM and PM telling them apart, and minutes keep
    // two digits.
    EXPECT_EQ(WakeModel::clock(0, 5), "12:05 AM");
    EXPECT_EQ(WakeModel::clock(12, 0), "12:00 PM");
    EXPECT_EQ(WakeModel::clock(12, 5), "12:05 PM");
    EXPECT_EQ(WakeModel::clock(0, 0), "12:00 AM");
    EXPECT_EQ(WakeModel::clock(21, 30), "9:30 PM");
    // This form takes an instant and first turns it into local time: 13:07 UTC is 9:07 in New
    // York.
    EXPECT_EQ(WakeModel::clock(utc(2026, 3, 13, 13, 7), NewYork), "9:07 AM");
}

TEST(WakeModel, WhenTexts) {
    const std::int64_t now = utc(2026, 3, 12, 14);  // 10:00 in New York, Thursday 12 March
    struct Case {
        std::int64_t at;
        std::optional<std::string> day;
        std::string text;
    };
    // A wake with a valid day is shown without a clock, and one without a day gets its local time.
    // Four days ahead is named by weekday, ten days ahead by date, and the year appears when it is
    // not the current one. The first case is already the 13th in UTC but still the evening of the
    // 12th in New York.
    const std::vector<Case> cases = {
        {utc(2026, 3, 13, 1), std::nullopt, "9:00 PM"},  // later today
        {utc(2026, 3, 14, 1), std::nullopt, "Tomorrow 9:00 PM"},
        {utc(2026, 3, 11, 13), std::nullopt, "Yesterday 9:00 AM"}, {utc(2026, 3, 12, 4), "2026-03-12", "Today"},
        {utc(2026, 3, 16, 4), "2026-03-16", "Mon"}, {utc(2026, 3, 22, 4), "2026-03-22", "22 Mar"},
        {utc(2027, 3, 22, 4), "2027-03-22", "22 Mar 2027"},
        {utc(2026, 3, 16, 4), "2026-3-16", "Mon"},             // an invalid day: the local day of at, and no clock
        {utc(2026, 3, 5, 13), std::nullopt, "5 Mar 8:00 AM"},  // standard time before 8 March
    };
    for (const Case& c : cases) EXPECT_EQ(WakeModel::whenText(c.at, c.day, now, NewYork), c.text) << c.text;
}

// The second argument is today and decides whether the year is shown. Reading is lenient about
// missing zeros, but month 14 is not carried over as dayStartAt does; the text comes back
// unchanged.
TEST(WakeModel, DayTextTakesTheWeekdayFromTheNumbersRead) {
    EXPECT_EQ(WakeModel::dayText("2026-03-13", "2026-03-01"), "Fri 13 Mar");
    EXPECT_EQ(WakeModel::dayText("2026-3-13", "2026-03-01"), "Fri 13 Mar");
    EXPECT_EQ(WakeModel::dayText("2027-03-13", "2026-03-01"), "Sat 13 Mar 2027");
    EXPECT_EQ(WakeModel::dayText("2026-03", "2026-03-01"), "2026-03");
    EXPECT_EQ(WakeModel::dayText("2026-14-01", "2026-03-01"), "2026-14-01");
}

TEST(WakeModel, CadencePhrases) {
    struct Case {
        Cadence cadence;
        std::string text;
    };
    // These phrases are made to stand inside a sentence, so they begin in lower case, apart from
    // day names, and join days with "and" where describeCadence uses "&".
    const std::vector<Case> cases = {
        {Cadence::daily(), "every day"},
        {Cadence{Cadence::Kind::every_n_days, 0, "2026-01-01", {}, {}}, "every day"},
        {Cadence{Cadence::Kind::every_n_days, std::nullopt, "2026-01-01", {}, {}}, "every day"},
        {Cadence::everyNDays(2, "2026-01-01"), "every other day"},
        {Cadence::everyNDays(3, "2026-01-01"), "every 3 days"},
        {Cadence::daysOfWeek({5, 1, 3, 1}), "Mon, Wed and Fri"},
        {Cadence::daysOfWeek({1, 3}), "Mon and Wed"},
        {Cadence::daysOfWeek({6, 0}), "weekends"},
        {Cadence::daysOfWeek({1, 2, 3, 4, 5}), "weekdays"},
        {Cadence::daysOfWeek({0, 1, 2, 3, 4}), "Sun, Mon, Tue, Wed and Thu"},
        {Cadence::daysOfWeek({1}), "every Monday"},
        {Cadence::random(30), "about 1 day in 3"},
        {Cadence{Cadence::Kind::unknown, {}, {}, {}, {}}, "unknown schedule"},
    };
    for (const Case& c : cases) EXPECT_EQ(WakeModel::cadencePhrase(c.cadence), c.text) << c.text;
}

TEST(WakeModel, Summaries) {
    const std::string today = "2026-03-10";
    EXPECT_EQ(WakeModel::summaryText("2026-03-13", "9:00", std::nullopt, std::nullopt, today),
        "Wakes Fri 13 Mar at 9:00 AM.");
    // No "starting" part here, as the first day is the day after today. The next two cases begin
    // later and name their first day.
    EXPECT_EQ(WakeModel::summaryText("2026-03-11", "7:30", Cadence::daily(), std::nullopt, today),
        "Wakes every day at 7:30 AM.");
    EXPECT_EQ(
        WakeModel::summaryText("2026-03-13", std::nullopt, Cadence::everyNDays(3, "2026-03-13"), "2026-04-30", today),
        "Wakes every 3 days, starting Fri 13 Mar, until 30 Apr.");
    EXPECT_EQ(WakeModel::summaryText("2026-03-16", "9:00", Cadence::daysOfWeek({1, 2, 3, 4, 5}), std::nullopt, today),
        "Wakes weekdays at 9:00 AM, starting Mon 16 Mar.");
    // A bare "9" is read as 9:00. Without a repeat the entire text is in the first part and the
    // second stays empty.
    EXPECT_EQ(WakeModel::summaryParts("2026-03-13", "9", std::nullopt, std::nullopt, today),
        (WakeModel::SummaryParts{"Fri 13 Mar at 9:00 AM", ""}));
    // An end day that cannot be read is left out of the text, so the repeat reads as open-ended.
    EXPECT_EQ(WakeModel::summaryParts("2026-03-11", std::nullopt, Cadence::daily(), "bad", today),
        (WakeModel::SummaryParts{"every day", ""}));
}

TEST(WakeModel, RuleAndDoesTexts) {
    TaskWake w = wake("a", utc(2026, 3, 13, 13, 30));
    EXPECT_EQ(WakeModel::ruleText(w, NewYork), "");
    w.repeat = WakeRepeat{Cadence::daysOfWeek({1, 3}), "2026-04-30"};
    // The instant is 13:30 UTC, shown as 9:30 in New York. Once the wake has a day, as below, the
    // clock is dropped.
    EXPECT_EQ(WakeModel::ruleText(w, NewYork), "Mon & Wed, 9:30 AM, until 30 Apr");
    w.day = "2026-03-13";
    w.repeat->until = std::nullopt;
    EXPECT_EQ(WakeModel::ruleText(w, NewYork), "Mon & Wed");

    TaskWake d = wake("b", 1);
    EXPECT_EQ(WakeModel::doesText(d), "Do this task");
    d.note = "  read the note\n";
    EXPECT_EQ(WakeModel::doesText(d), "read the note");
    // A reason takes the place of the note even when it is blank, so after trimming nothing is
    // left and the note does not come back.
    d.reason = "   ";
    EXPECT_EQ(WakeModel::doesText(d), "");
    // A wake that is not for the agent is a reminder, whatever its note and reason say.
    d.agent = false;
    EXPECT_EQ(WakeModel::doesText(d), "Reminder");
    EXPECT_FALSE(WakeModel::isAgent(d));
    // An unset flag counts as agent, so just an explicit false makes a reminder.
    d.agent = std::nullopt;
    EXPECT_TRUE(WakeModel::isAgent(d));
}
