/*
 * Checks the rules for a task's wakes from reading to storing: JSON becomes an Input or a Change,
 * an operation takes a Model (a mode and a list of wakes) and returns a Result with either a new
 * Model or a refusal text, and apply writes a Model onto a TaskDoc. The current time is passed in,
 * mostly as kNow, and days are counted in New York, so expected instants are fixed UTC values,
 * four hours ahead of local time from 8 March. The tests share only constants and may run in any
 * order. Refusals are compared word for word, so rewording one in WakeOps fails tests here.
 */
#include "core/wakes/WakeOps.h"

#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/tests/WakeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmere::core;
using wakes_test::NewYork;
using wakes_test::utc;
using wakes_test::wake;

namespace {

// Leaves day, time and repeat unset, so `at` alone decides when the wake is due; a day, when
// given, takes precedence over `at`.
WakeOps::Input inputAt(std::string id, std::int64_t at) {
    WakeOps::Input in;
    in.id = std::move(id);
    in.at = at;
    return in;
}

WakeOps::Model modelOf(std::string mode, std::vector<TaskWake> wakes) {
    return WakeOps::Model{std::move(mode), std::move(wakes)};
}

// A success yields a marker that equals none of the refusal texts, so a test that expects a
// refusal fails with readable output instead of on an empty optional.
std::string refusal(const WakeOps::Result& r) { return r.refusal().value_or("<ok>"); }

// 2026-03-10 10:00 in New York (daylight time), a Tuesday.
const std::int64_t kNow = utc(2026, 3, 10, 14);

}  // namespace

TEST(WakeOpsReading, Input) {
    // A string id is the one thing an Input can't do without: a missing id or a number in its
    // place rejects the whole object, while other unusable fields are merely dropped.
    EXPECT_EQ(WakeOps::input(JSONObject{}), std::nullopt);
    EXPECT_EQ(WakeOps::input(JSONObject{{"id", 5}}), std::nullopt);

    const auto plain = WakeOps::input(JSONObject{{"id", "w1"}, {"at", 1500.9}, {"reason", ""}, {"note", "n"}});
    ASSERT_TRUE(plain);
    // Fractions are cut toward zero, not rounded: 1500.9 becomes 1500 here, and -2.7 becomes -2
    // below.
    EXPECT_EQ(plain->at, 1500);
    EXPECT_TRUE(plain->agent);  // a note without "agent"
    // When "agent" is missing it is worked out from the rest: the input with a note above counts
    // as an agent wake, a bare id doesn't. An explicit false, as in the next check, wins.
    EXPECT_FALSE(WakeOps::input(JSONObject{{"id", "w1"}})->agent);
    EXPECT_FALSE(WakeOps::input(JSONObject{{"id", "w1"}, {"reason", "r"}, {"agent", false}})->agent);
    EXPECT_EQ(WakeOps::input(JSONObject{{"id", "w"}, {"at", -2.7}})->at, -2);

    // Numbers that are no 64-bit time read as absent.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300, 9.3e18})
        EXPECT_EQ(WakeOps::input(JSONObject{{"id", "w"}, {"at", bad}})->at, std::nullopt) << bad;
    // A boolean is not taken for the number 1.
    EXPECT_EQ(WakeOps::input(JSONObject{{"id", "w"}, {"at", true}})->at, std::nullopt);

    const JSONObject repeat{{"cadence", JSONObject{{"kind", "daily"}}}, {"until", "2026-04-01"}};
    EXPECT_EQ(WakeOps::input(JSONObject{{"id", "w"}, {"repeat", repeat}})->repeat,
        (WakeRepeat{Cadence::daily(), "2026-04-01"}));
    // Null, a plain string and an object without a cadence each lose only the repeat; the Input
    // itself is still returned, or the dereference here would be invalid.
    for (const JSONValue& bad : {JSONValue::null(), JSONValue("daily"), JSONValue(JSONObject{{"until", "x"}})})
        EXPECT_EQ(WakeOps::input(JSONObject{{"id", "w"}, {"repeat", bad}})->repeat, std::nullopt);
}

// Three fields of a Change, at, day and repeat, are optionals inside optionals. An empty outer one
// means the key was not given and the wake keeps its value; a set outer one around an empty inner
// one means the caller asked to clear it. Collapsing the two levels would make "leave alone" and
// "clear" the same request.
TEST(WakeOpsReading, Change) {
    const WakeOps::Change none = WakeOps::change(JSONObject{});
    EXPECT_EQ(none, WakeOps::Change{});
    const WakeOps::Change cleared =
        WakeOps::change(JSONObject{{"at", nullptr}, {"day", nullptr}, {"repeat", nullptr}, {"agent", "yes"}});
    EXPECT_TRUE(cleared.at.has_value());
    EXPECT_FALSE(cleared.at->has_value());
    EXPECT_TRUE(cleared.day.has_value());
    EXPECT_FALSE(cleared.day->has_value());
    EXPECT_TRUE(cleared.repeat.has_value());
    EXPECT_FALSE(cleared.repeat->has_value());
    // A value of the wrong type in a field without the clear state reads as not given; the numeric
    // note further down is dropped in the same way.
    EXPECT_EQ(cleared.agent, std::nullopt);
    const WakeOps::Change given = WakeOps::change(JSONObject{
        {"at", 12.5}, {"day", "2026-03-11"}, {"time", "9:00"}, {"reason", "r"}, {"note", 3}, {"agent", true}});
    EXPECT_EQ(given.at, std::optional<std::optional<std::int64_t>>(12));
    EXPECT_EQ(given.day, std::optional<std::optional<std::string>>("2026-03-11"));
    EXPECT_EQ(given.time, "9:00");
    EXPECT_EQ(given.reason, "r");
    EXPECT_EQ(given.note, std::nullopt);
    EXPECT_EQ(given.agent, true);
    // A number that is no 64-bit time is given as nothing.
    for (double bad : {std::nan(""), -std::numeric_limits<double>::infinity(), 1e300}) {
        // This differs from Input, where the same numbers read as absent: here the result has the
        // same shape as an explicit null, so it stands for clearing the time.
        const auto c = WakeOps::change(JSONObject{{"at", bad}});
        EXPECT_TRUE(c.at.has_value());
        EXPECT_FALSE(c.at->has_value());
    }
}

TEST(WakeOpsReading, Clocks) {
    struct Case {
        std::string text;
        std::optional<std::pair<int, int>> clock;
    };
    // Spaces and tabs around the text are ignored but a line feed is not, and one-digit hours and
    // minutes are accepted, so "7:5" is 7:05. Hours run from 0 to 23 and minutes from 0 to 59,
    // with exactly two parts.
    const std::vector<Case> cases = {
        {" 7:05 ", std::pair{7, 5}},
        {"\t7:5", std::pair{7, 5}},
        {"23:59", std::pair{23, 59}},
        {"0:00", std::pair{0, 0}},
        {"24:00", std::nullopt},
        {"7", std::nullopt},
        {"7:05:00", std::nullopt},
        {"-1:30", std::nullopt},
        {"7:60", std::nullopt},
        {"7:05\n", std::nullopt},
        {"a:b", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WakeOps::parseClock(c.text), c.clock) << c.text;
}

TEST(WakeOpsAdd, LeadTime) {
    // The real limit is 45 seconds, looser than the minute named in the refusal: 45,000 ms ahead
    // is accepted and kept unrounded, 44,999 ms is refused.
    const auto ok = WakeOps::add(modelOf("active", {}), inputAt("w", kNow + 45'000), "t", NewYork, kNow);
    ASSERT_TRUE(ok.model());
    const TaskWake added = ok.model()->wakes.at(0);
    EXPECT_EQ(added.at, kNow + 45'000);
    EXPECT_EQ(added.created_at, kNow);
    EXPECT_EQ(added.state, "pending");
    EXPECT_EQ(added.set_by, "person");
    EXPECT_EQ(added.day, std::nullopt);
    EXPECT_EQ(refusal(WakeOps::add(modelOf("active", {}), inputAt("w", kNow + 44'999), "t", NewYork, kNow)),
        "A wake must be at least a minute from now.");
    // No overflow near the end of the 64-bit range.
    EXPECT_EQ(refusal(WakeOps::add(modelOf("active", {}), inputAt("w", INT64_MAX - 1), "t", NewYork, INT64_MAX - 10)),
        "A wake must be at least a minute from now.");
}

TEST(WakeOpsAdd, PendingLimitAndModes) {
    std::vector<TaskWake> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(wake("w" + std::to_string(i), kNow + 100'000 + i));
    // The fired wake brings the list to 21 entries but does not count toward the limit of 20,
    // which covers pending wakes only.
    twenty.push_back(wake("old", 5, {}, "fired"));
    const auto model = modelOf("snoozed", twenty);
    EXPECT_EQ(refusal(WakeOps::add(model, inputAt("new", kNow + 60'000), "t", NewYork, kNow)),
        "This task already has 20 wakes. Remove one first.");
    // Reusing the id of a pending wake replaces it in its own position, so the pending count stays
    // at 20 and the limit doesn't apply. Adding also leaves a snoozed task snoozed.
    const auto replaced = WakeOps::add(model, inputAt("w7", kNow + 60'000), "t", NewYork, kNow);
    ASSERT_TRUE(replaced.model());
    EXPECT_EQ(replaced.model()->wakes.size(), 21u);
    EXPECT_EQ(replaced.model()->wakes[7].at, kNow + 60'000);
    EXPECT_EQ(replaced.model()->mode, "snoozed");

    // Adding a wake to a done task makes it active again. Only a pending wake is replaced by id,
    // so the fired "x" and the new "x" stand side by side.
    const auto fromDone =
        WakeOps::add(modelOf("done", {wake("x", 1, {}, "fired")}), inputAt("x", kNow + 60'000), "t", NewYork, kNow);
    ASSERT_TRUE(fromDone.model());
    EXPECT_EQ(fromDone.model()->mode, "active");
    EXPECT_EQ(fromDone.model()->wakes.size(), 2u);  // the history wake with the same id stays
}

TEST(WakeOpsAdd, ResolvingTimes) {
    WakeOps::Input daily;
    daily.id = "w";
    daily.repeat = WakeRepeat{Cadence::daily(), std::nullopt};
    daily.time = "9:30";
    // 9:30 is just 30 seconds away, under the 45-second limit, so the daily wake moves on to 9:30
    // tomorrow, 13:30 UTC on the 11th. Two minutes ahead, as in the next check, today's 9:30 still
    // counts.
    const std::int64_t at929 = utc(2026, 3, 10, 13, 29, 30);  // 9:29:30 in New York
    EXPECT_EQ(WakeOps::resolveTime(daily, "t", NewYork, at929), (WakeOps::Resolved{utc(2026, 3, 11, 13, 30), {}}));
    EXPECT_EQ(WakeOps::resolveTime(daily, "t", NewYork, utc(2026, 3, 10, 13, 28)),
        (WakeOps::Resolved{utc(2026, 3, 10, 13, 30), {}}));
    // A malformed time makes the whole input unresolvable; it isn't ignored in favour of a wake
    // for the whole day.
    daily.time = "9:5:1";
    EXPECT_EQ(WakeOps::resolveTime(daily, "t", NewYork, kNow), std::nullopt);

    WakeOps::Input weekly;  // Fridays, from Tuesday the 10th
    weekly.id = "w";
    weekly.repeat = WakeRepeat{Cadence::daysOfWeek({5}), std::nullopt};
    // Without a time, a repeat resolves to a day wake: its instant is the start of the first
    // matching day in the zone, and the day is filled in beside it.
    EXPECT_EQ(WakeOps::resolveTime(weekly, "t", NewYork, kNow),
        (WakeOps::Resolved{WakeOps::dayStartAt("2026-03-13", NewYork), "2026-03-13"}));

    WakeOps::Input day;
    day.id = "w";
    day.day = "2026-03-10";
    // If `at` were used as a fallback, this instant 100 seconds ahead would pass the lead-time
    // limit, and the refusal of today's date below would not show.
    day.at = kNow + 100'000;  // not consulted
    EXPECT_EQ(WakeOps::resolveTime(day, "t", NewYork, kNow), std::nullopt);
    day.day = "2026-03-11";
    // Tomorrow is the first day accepted. Its instant is New York midnight, 04:00 UTC in daylight
    // time.
    EXPECT_EQ(WakeOps::resolveTime(day, "t", NewYork, kNow), (WakeOps::Resolved{utc(2026, 3, 11, 4), "2026-03-11"}));
    // Days must have two-digit months; the short form is not resolved at all.
    day.day = "2026-3-11";
    EXPECT_EQ(WakeOps::resolveTime(day, "t", NewYork, kNow), std::nullopt);
}

TEST(WakeOpsEdit, ChangesOnlyThePendingWakeFound) {
    // History and pending wakes may share an id. The fired one comes first in the list, so an edit
    // that stopped at the first match by id would alter history instead of the pending wake.
    TaskWake fired = wake("w", utc(2026, 3, 1, 14), {}, "fired");
    fired.reason = "history";
    TaskWake pending = wake("w", utc(2026, 3, 12, 14));
    pending.created_at = 7;
    const auto model = modelOf("active", {fired, pending});
    WakeOps::Change change;
    change.reason = "new reason";
    change.at = std::optional<std::int64_t>(utc(2026, 3, 13, 14));
    const auto r = WakeOps::edit(model, "w", change, "t", NewYork, kNow);
    ASSERT_TRUE(r.model());
    ASSERT_EQ(r.model()->wakes.size(), 2u);
    EXPECT_EQ(r.model()->wakes[0], fired);
    EXPECT_EQ(r.model()->wakes[1].at, utc(2026, 3, 13, 14));
    EXPECT_EQ(r.model()->wakes[1].reason, "new reason");
    // An edit keeps the original creation time, although the wake's own time is worked out afresh.
    EXPECT_EQ(r.model()->wakes[1].created_at, 7);

    EXPECT_EQ(refusal(WakeOps::edit(modelOf("active", {fired}), "w", change, "t", NewYork, kNow)),
        "That wake is not pending any more. List the wakes again.");
}

TEST(WakeOpsEdit, TimesWorkedOutAgain) {
    const TaskWake dayWake = wake("w", utc(2026, 3, 12, 4), "2026-03-12");
    WakeOps::Change onlyTime;
    onlyTime.time = "9:00";
    // A clock time alone gives a one-off day wake no usable instant, and the edit is refused with
    // the lead-time wording even though the 12th is two days off.
    EXPECT_EQ(refusal(WakeOps::edit(modelOf("active", {dayWake}), "w", onlyTime, "t", NewYork, kNow)),
        "A wake must be at least a minute from now.");

    WakeOps::Change newAt;
    newAt.at = std::optional<std::int64_t>(utc(2026, 3, 12, 20));
    // Giving an instant turns a day wake into a clock wake: the old day must go, or it would take
    // precedence over the new `at`.
    const auto clockWake = WakeOps::edit(modelOf("active", {dayWake}), "w", newAt, "t", NewYork, kNow);
    ASSERT_TRUE(clockWake.model());
    EXPECT_EQ(clockWake.model()->wakes[0].day, std::nullopt);
    EXPECT_EQ(clockWake.model()->wakes[0].at, utc(2026, 3, 12, 20));

    WakeOps::Change clearRepeat;
    // Assigning an empty inner optional sets the outer one, which asks to clear the repeat.
    // Assigning std::nullopt would reset the outer one and mean no change.
    clearRepeat.repeat = std::optional<WakeRepeat>();
    TaskWake repeating = dayWake;
    repeating.repeat = WakeRepeat{Cadence::daily(), std::nullopt};
    const auto cleared = WakeOps::edit(modelOf("active", {repeating}), "w", clearRepeat, "t", NewYork, kNow);
    ASSERT_TRUE(cleared.model());
    EXPECT_EQ(cleared.model()->wakes[0].repeat, std::nullopt);
    EXPECT_EQ(cleared.model()->wakes[0].day, "2026-03-12");
}

TEST(WakeOpsRemove, ModeAfterRemoval) {
    // One wake in each state: "a" is pending, "b" failed and "c" fired. Removing by id or by the
    // final flag can take out the first two, never the fired one.
    const auto snoozed = modelOf("snoozed", {wake("a", 1), wake("b", 2, {}, "failed"), wake("c", 3, {}, "fired")});
    const auto last = WakeOps::remove(snoozed, std::vector<std::string>{"a", "c"}, false);
    // With "a" gone nothing pending is left to end the snooze, so the task turns active; the
    // failed "b" doesn't hold it.
    EXPECT_EQ(last.model()->mode, "active");
    ASSERT_EQ(last.model()->wakes.size(), 2u);  // the fired wake is history and stays
    const auto failedOnly = WakeOps::remove(snoozed, std::vector<std::string>{"b"}, false);
    EXPECT_EQ(failedOnly.model()->mode, "snoozed");
    EXPECT_EQ(failedOnly.model()->wakes.size(), 2u);
    const auto all = WakeOps::remove(snoozed, std::nullopt, true);
    EXPECT_EQ(all.model()->wakes, (std::vector<TaskWake>{wake("c", 3, {}, "fired")}));
    // No ids and no request for all changes nothing, and the model comes back equal to the one
    // passed in.
    const auto nothing = WakeOps::remove(snoozed, std::nullopt, false);
    EXPECT_EQ(nothing.model(), snoozed);
}

TEST(WakeOpsSkip, RepeatsAndEnds) {
    TaskWake day = wake("w", utc(2026, 3, 12, 4), "2026-03-12");
    // The until day is inclusive: skipping the 12th still lands on the 13th. With until set to the
    // 12th below there is no next day, so the wake is dropped and the snooze ends with it.
    day.repeat = WakeRepeat{Cadence::daily(), "2026-03-13"};
    const auto moved = WakeOps::skip(modelOf("active", {day}), "w", "t", NewYork, kNow);
    ASSERT_TRUE(moved.model());
    EXPECT_EQ(moved.model()->wakes[0].day, "2026-03-13");
    EXPECT_EQ(moved.model()->wakes[0].at, utc(2026, 3, 13, 4));
    day.repeat->until = "2026-03-12";
    const auto ended = WakeOps::skip(modelOf("snoozed", {day}), "w", "t", NewYork, kNow);
    EXPECT_TRUE(ended.model()->wakes.empty());
    EXPECT_EQ(ended.model()->mode, "active");

    // A daily 9:00 clock wake on 7 March (standard time) lands on 8 March at 9:00 daylight time.
    TaskWake clock = wake("c", utc(2026, 3, 7, 14));
    clock.repeat = WakeRepeat{Cadence::daily(), std::nullopt};
    TaskWake history = wake("c", 5, {}, "fired");
    // The step is taken from the wake's own time, not from now: the result, 8 March, is already
    // past at kNow. Keeping 9:00 across the clock change makes the gap 23 hours, 14:00 UTC to
    // 13:00 UTC, so adding 24 hours would be wrong.
    const auto skipped = WakeOps::skip(modelOf("active", {history, clock}), "c", "t", NewYork, kNow);
    ASSERT_TRUE(skipped.model());
    EXPECT_EQ(skipped.model()->wakes[0], history);
    EXPECT_EQ(skipped.model()->wakes[1].at, utc(2026, 3, 8, 13));
    EXPECT_EQ(skipped.model()->wakes[1].day, std::nullopt);

    EXPECT_EQ(refusal(WakeOps::skip(modelOf("active", {history}), "c", "t", NewYork, kNow)),
        "That wake is not pending any more. List the wakes again.");
    // Skipping a wake that has no repeat simply removes it.
    const auto plain = WakeOps::skip(modelOf("active", {wake("p", 1)}), "p", "t", NewYork, kNow);
    EXPECT_TRUE(plain.model()->wakes.empty());
}

TEST(WakeOpsModes, WakeUpAndSetMode) {
    EXPECT_EQ(WakeOps::wakeUp(modelOf("snoozed", {})).model()->mode, "active");
    // Waking ends a snooze only; a done task is not reopened by it.
    EXPECT_EQ(WakeOps::wakeUp(modelOf("done", {})).model()->mode, "done");
    const auto one = modelOf("active", {wake("a", 1)});
    const auto three = modelOf("active", {wake("a", 1), wake("b", 2), wake("c", 3)});
    EXPECT_EQ(refusal(WakeOps::setMode(one, "done")),
        "This task has 1 wake. Remove them with task_wake before marking it done.");
    EXPECT_EQ(refusal(WakeOps::setMode(three, "done")),
        "This task has 3 wakes. Remove them with task_wake before marking it done.");
    // The pending-wake check applies to "done" alone, and another mode string is stored as given.
    EXPECT_EQ(WakeOps::setMode(one, "anything").model()->mode, "anything");
}

TEST(WakeOpsSnooze, Days) {
    const auto empty = modelOf("active", {});
    // Today, a past day, an unpadded date and plain text share one refusal, since none of them is
    // a readable day after today.
    for (const std::string day : {"2026-03-10", "2026-03-09", "2026-3-12", "soon"})
        EXPECT_EQ(refusal(WakeOps::snoozeUntil(empty, day, "s", "t", NewYork, kNow)), "Snooze to a day after today.");

    TaskWake repeating = wake("r", utc(2026, 3, 12, 4), "2026-03-12");
    repeating.repeat = WakeRepeat{Cadence::daily(), std::nullopt};
    const auto kept = WakeOps::snoozeUntil(modelOf("active", {repeating}), "2026-03-12", "s", "t", NewYork, kNow);
    // The pending wake already on the 12th serves as the end of the snooze, so no wake "s" is
    // added and only the mode changes.
    EXPECT_EQ(kept.model(), modelOf("snoozed", {repeating}));

    const TaskWake agent = wake("a", utc(2026, 3, 11, 13, 15));  // 9:15 on the 11th, an agent wake
    const auto moved = WakeOps::snoozeUntil(modelOf("active", {agent}), "2026-03-13", "s", "t", NewYork, kNow);
    ASSERT_TRUE(moved.model());
    const auto wakes = moved.model()->wakes;
    ASSERT_EQ(wakes.size(), 2u);
    // A wake due before the snooze ends is carried to the snooze day at the same local time, 9:15.
    // A separate day wake "s" follows it at midnight, created now and not for the agent.
    EXPECT_EQ(wakes[0].at, utc(2026, 3, 13, 13, 15));
    EXPECT_EQ(wakes[1].id, "s");
    EXPECT_EQ(wakes[1].at, utc(2026, 3, 13, 4));
    EXPECT_EQ(wakes[1].day, "2026-03-13");
    EXPECT_EQ(wakes[1].agent, false);
    EXPECT_EQ(wakes[1].created_at, kNow);
    EXPECT_EQ(moved.model()->mode, "snoozed");
}

TEST(WakeOpsIds, DerivedWakeIds) {
    const std::string id = WakeOps::derivedWakeId("01J0ABCDEFGHJKMNPQRSTVWXYZ", "snooze:2026-03-13");
    EXPECT_EQ(id.size(), 26u);
    // The id takes its first ten characters from the task id; the other sixteen depend on the
    // seed. The same pair gives the same id again, so repeating an operation doesn't produce a
    // second wake id.
    EXPECT_EQ(id.substr(0, 10), "01J0ABCDEF");
    EXPECT_EQ(id, WakeOps::derivedWakeId("01J0ABCDEFGHJKMNPQRSTVWXYZ", "snooze:2026-03-13"));
    EXPECT_NE(id, WakeOps::derivedWakeId("01J0ABCDEFGHJKMNPQRSTVWXYZ", "snooze:2026-03-14"));
    // The prefix is used only if all ten leading characters fit. Refused here are too few
    // characters, a leading 8, lower case, an L, and a tenth digit that carries a combining
    // accent, which a check of the first ten bytes alone would let through. A fixed prefix
    // replaces them.
    for (const std::string taskId :
        {"01J0ABCDE", "81J0ABCDEFGH", "01j0ABCDEFGH", "0123456789\u0301XYZ", "", "01L0ABCDEF"})
        EXPECT_EQ(WakeOps::derivedWakeId(taskId, "seed").substr(0, 10), "01M0000000") << taskId;
    for (char c : WakeOps::derivedWakeId("task", "seed"))
        EXPECT_NE(WakeOps::kIdAlphabet.find(c), std::string_view::npos);
}

TEST(WakeOnDocument, ModelAndApply) {
    TaskDoc d;
    d.id = "t";
    d.updated_at = 1;
    d.completion_edited_at = 3;
    d.schedule.due = WallTime{"2026-01-01T09:00", "UTC", false};
    const auto m = WakeOps::model(d, "2026-03-10");
    EXPECT_EQ(m, modelOf("active", {}));
    const TaskDoc same = WakeOps::apply(m, d, NewYork, kNow);
    EXPECT_EQ(same.updated_at, kNow);
    // Clearing the due date alone doesn't move this stamp, while updated_at moves. Going to
    // snoozed, below, sets it to now.
    EXPECT_EQ(same.completion_edited_at, 3);
    EXPECT_EQ(same.schedule.due, std::nullopt);  // an active model clears a due set by other means
    EXPECT_EQ(same.mode, "active");
    EXPECT_EQ(same.wakes, std::vector<TaskWake>{});

    // Snoozed with a clock-time wake on the 12th: the mark is the 13th; a day wake marks its own day.
    const TaskWake clockWake = wake("c", utc(2026, 3, 12, 20));
    const TaskDoc clockMark = WakeOps::apply(modelOf("snoozed", {clockWake}), d, NewYork, kNow);
    EXPECT_EQ(clockMark.schedule.due, (WallTime{"2026-03-13T00:00:00", std::nullopt, true}));
    EXPECT_EQ(clockMark.next_wake_at, utc(2026, 3, 12, 20));
    EXPECT_EQ(clockMark.completion_edited_at, kNow);
    const TaskDoc dayMark =
        WakeOps::apply(modelOf("snoozed", {wake("d", utc(2026, 3, 12, 4), "2026-03-12")}), d, NewYork, kNow);
    EXPECT_EQ(dayMark.schedule.due->wall, "2026-03-12T00:00:00");
    const TaskDoc noPending = WakeOps::apply(modelOf("snoozed", {wake("f", 1, {}, "fired")}), clockMark, NewYork, kNow);
    // Without a pending wake there is nothing to derive a due mark from, so the one left by
    // clockMark is removed along with the next wake time.
    EXPECT_EQ(noPending.schedule.due, std::nullopt);
    EXPECT_EQ(noPending.next_wake_at, std::nullopt);
}

TEST(WakeOnDocument, CompletionAndRepeat) {
    TaskDoc d;
    d.completed = true;
    d.completed_at = 11;
    // Applying done to a task that is already completed keeps the first completion time, 11. Only
    // a real change from open to done stamps a new one, as the last step here shows.
    EXPECT_EQ(WakeOps::apply(modelOf("done", {}), d, NewYork, kNow).completed_at, 11);
    const TaskDoc reopened = WakeOps::apply(modelOf("active", {}), d, NewYork, kNow);
    EXPECT_FALSE(reopened.completed);
    EXPECT_EQ(reopened.completed_at, std::nullopt);
    const TaskDoc done = WakeOps::apply(modelOf("done", {}), reopened, NewYork, kNow + 1);
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(done.completed_at, kNow + 1);

    TaskDoc withRepeat;
    withRepeat.repeat = TaskRepeat{Cadence::daily(), false, "2026-03-01", "2026-03-02"};
    // Both wakes are due at 200, so the tie goes to the lower id: "a" supplies the cadence
    // although it is second in the list. The two dates stay those of the document; the wake's own
    // until isn't copied over them.
    TaskWake later = wake("b", 200);
    later.repeat = WakeRepeat{Cadence::daily(), "2026-04-01"};
    TaskWake earlier = wake("a", 200);
    earlier.repeat = WakeRepeat{Cadence::daysOfWeek({2}), "2026-04-01"};
    const TaskDoc both = WakeOps::apply(modelOf("active", {later, earlier}), withRepeat, NewYork, kNow);
    EXPECT_EQ(both.repeat, (TaskRepeat{Cadence::daysOfWeek({2}), true, "2026-03-01", "2026-03-02"}));
    // A document repeat lasts only as long as a pending wake repeats.
    EXPECT_EQ(WakeOps::apply(modelOf("active", {wake("x", 1)}), withRepeat, NewYork, kNow).repeat, std::nullopt);
}

TEST(WakeOnDocument, PinRestoreCycle) {
    TaskDoc d;
    d.pinned = true;
    const TaskDoc snoozed = WakeOps::apply(modelOf("snoozed", {wake("s", kNow + 86'400'000)}), d, NewYork, kNow);
    EXPECT_FALSE(snoozed.pinned);
    EXPECT_EQ(snoozed.pinned_at, std::nullopt);
    // Snoozing unpins the task and stores the pin time for later. This document has no pin time,
    // so now is stored instead, as an empty value would lose the fact that it was pinned.
    EXPECT_EQ(snoozed.pin_restore, kNow);
    const TaskDoc done = WakeOps::apply(modelOf("done", {}), snoozed, NewYork, kNow + 5);
    EXPECT_FALSE(done.pinned);
    // Finishing the task discards the stored pin, so reopening it later finds nothing to restore.
    EXPECT_EQ(done.pin_restore, std::nullopt);

    d.pinned_at = 42;
    const TaskDoc again = WakeOps::apply(modelOf("snoozed", {wake("s", kNow + 86'400'000)}), d, NewYork, kNow);
    EXPECT_EQ(again.pin_restore, 42);
    // Waking puts the pin back with its original time, 42, and clears the stored copy so it can't
    // be restored twice.
    const TaskDoc woken = WakeOps::apply(modelOf("active", again.wakes.value()), again, NewYork, kNow + 5);
    EXPECT_TRUE(woken.pinned);
    EXPECT_EQ(woken.pinned_at, 42);
    EXPECT_EQ(woken.pin_restore, std::nullopt);
}
