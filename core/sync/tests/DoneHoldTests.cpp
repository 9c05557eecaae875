/*
 * Checks when a task's planned wakes, or those of its open subtasks, hold it until a later day,
 * and how that hold is worded. Small builders make wakes and tasks from local times in one named
 * zone, so the expected days do not depend on the machine's own zone. The hold that is computed
 * from them is then passed on to the wording. The last test is separate: a player and a trace
 * callback write to one shared log, so their relative order can be compared.
 */
#include "core/sync/DoneHold.h"

#include "core/wakes/ZoneCalendar.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillmere::core {
namespace {

const DayCalendar kAuckland{"Pacific/Auckland"};

std::int64_t at(int month, int day, int hour) { return *ZoneCalendar::instantOf(2026, month, day, hour, 0, kAuckland); }

// The id comes from the time alone, so two calls with the same arguments give equal wakes, which
// the list comparisons rely on.
TaskWake wake(std::int64_t when, std::string state = "pending") {
    TaskWake w;
    w.id = "w" + std::to_string(when);
    w.at = when;
    w.state = std::move(state);
    return w;
}

TaskDoc task(std::string id, std::vector<TaskWake> wakes = {}) {
    TaskDoc t;
    t.id = std::move(id);
    if (!wakes.empty()) t.wakes = std::move(wakes);
    return t;
}

TEST(DoneHoldTest, LatestPendingWakeGivesTheFollowingDayAndALaterDueWins) {
    // The 1 June wake has fired and does not count, so the latest pending one is 3 May at 20:00
    // and the hold ends on 4 May.
    auto t = task("T", {wake(at(5, 1, 9)), wake(at(5, 3, 20)), wake(at(6, 1, 9), "fired")});
    auto h = DoneHold::hold(t, {}, kAuckland);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (DoneHold::Hold{"2026-05-04", {"T"}, at(5, 3, 20)}));
    t.schedule.due = WallTime{"2026-05-09T00:00:00", std::nullopt, true};
    EXPECT_EQ(DoneHold::hold(t, {}, kAuckland)->until, "2026-05-09");
    t.schedule.due = WallTime{"2026-05-02T10:00:00", std::nullopt, false};
    EXPECT_EQ(DoneHold::hold(t, {}, kAuckland)->until, "2026-05-04");
}

TEST(DoneHoldTest, WhoHoldsAndWhoNever) {
    const auto parent = task("P");
    auto open = task("A", {wake(at(5, 2, 9))});
    auto done = task("B", {wake(at(5, 9, 9))});
    done.completed = true;
    auto gone = task("C", {wake(at(5, 9, 9))});
    gone.deleted_at = 5;
    // The completed and deleted subtasks have the later wakes (9 May), so an answer of 2 May shows
    // they were skipped.
    const auto h = DoneHold::hold(parent, {done, open, gone}, kAuckland);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->held_by, std::vector<std::string>{"A"});
    EXPECT_EQ(h->wake_at, at(5, 2, 9));
    EXPECT_EQ(DoneHold::text(*h, "P", at(5, 2, 9) - 3 * 86'400'000), "A subtask has a follow-up planned in 3 days.");
    EXPECT_EQ(DoneHold::text(*h, "A", at(5, 2, 9) - 120'000), "Your task has a follow-up planned in 2 minutes.");
    EXPECT_FALSE(DoneHold::hold(parent, {done, gone}, kAuckland));

    auto repeating = task("R", {wake(at(5, 2, 9))});
    repeating.repeat = TaskRepeat{};
    auto completed = task("D", {wake(at(5, 2, 9))});
    completed.completed = true;
    auto deleted = task("X", {wake(at(5, 2, 9))});
    deleted.deleted_at = 1;
    // Subtask A would hold an ordinary parent, so the empty result comes from the task's own
    // state.
    for (const auto& t : {repeating, completed, deleted}) EXPECT_FALSE(DoneHold::hold(t, {open}, kAuckland)) << t.id;
}

TEST(DoneHoldTest, AnywayWakesDropsPendingAndFailed) {
    // No result means there was nothing to drop; a lone failed wake gives a list that is present
    // but empty.
    EXPECT_FALSE(DoneHold::anywayWakes(task("T", {wake(1, "fired"), wake(2, "skipped")})));
    EXPECT_FALSE(DoneHold::anywayWakes(task("T")));
    EXPECT_EQ(DoneHold::anywayWakes(task("T", {wake(1), wake(2, "fired")})), std::vector<TaskWake>{wake(2, "fired")});
    EXPECT_EQ(DoneHold::anywayWakes(task("T", {wake(1, "failed")})), std::vector<TaskWake>{});
}

TEST(DoneHoldTest, FollowUpInWords) {
    // Halves round up: 90'000 ms is 1.5 minutes and reads as 2. The unit is chosen before
    // rounding, hence "60 minutes" just below an hour, and hours run up to 36. The extremes check
    // that rounding does not overflow.
    const std::pair<std::int64_t, const char*> table[] = {{INT64_MIN, "a minute"}, {-5, "a minute"}, {0, "a minute"},
        {89'999, "a minute"}, {90'000, "2 minutes"}, {3'599'999, "60 minutes"}, {3'600'000, "an hour"},
        {5'399'999, "an hour"}, {5'400'000, "2 hours"}, {129'599'999, "36 hours"}, {129'600'000, "2 days"},
        {INT64_MAX, "106751991167 days"}};
    for (const auto& [ms, words] : table) EXPECT_EQ(DoneHold::followUpIn(ms), words) << ms;
}

struct RecordingPlayer : DoneHapticPlayer {
    // Not owned: the log must outlive the player.
    std::vector<std::string>* log;
    explicit RecordingPlayer(std::vector<std::string>* l) : log(l) { }
    void play(DoneBeat beat) override { log->push_back("play " + std::string(toString(beat))); }
    void prepare() override { log->push_back("prepare"); }
};

TEST(DoneHapticsTest, BeatsAndTracesInOrder) {
    std::vector<std::string> log;
    DoneHaptics haptics(
        std::make_shared<RecordingPlayer>(&log), [&](std::string_view s) { log.push_back("trace " + std::string(s)); });
    haptics.touchDown();
    haptics.touchEnded();
    haptics.completed();
    haptics.undone();
    EXPECT_EQ(log,
        (std::vector<std::string>{
            "prepare", "trace fire down", "play down", "trace up", "trace fire commit", "play commit", "trace undo"}));
}

}  // namespace
}  // namespace quillmere::core
