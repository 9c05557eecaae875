#include "core/board/Unread.h"
#include "core/board/WorkWidgetSummary.h"

#include "core/board/tests/BoardTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmere::core;
using board_test::task;

namespace {

Mutation readOf(JSONValue taskId, JSONValue through, MutationVerb verb = MutationVerb::taskRead) {
    Mutation m;
    m.verb = verb;
    m.args = JSONObject{{"task_id", std::move(taskId)}, {"through", std::move(through)}};
    return m;
}

TaskDoc withOutput(TaskDoc t, std::optional<std::int64_t> output, std::optional<std::int64_t> read,
    AgentState state = AgentState::idle) {
    t.output_at = output;
    t.read_output_at = read;
    t.agent_state = state;
    return t;
}

}  // namespace

TEST(Unread, TaskRules) {
    struct Case {
        TaskDoc task;
        bool unread;
        bool working;
    };
    TaskDoc deletedAtZero = withOutput(task("d"), 10, 0);
    deletedAtZero.deleted_at = 0;
    TaskDoc done = withOutput(task("c"), 10, 0);
    done.completed = true;
    const std::vector<Case> cases = {
        {withOutput(task("a"), 0, std::nullopt), false, false},
        {withOutput(task("a"), -5, -10), false, false},
        {withOutput(task("a"), 10, 10), false, false},
        {withOutput(task("a"), 10, 9), true, false},
        {withOutput(task("a"), 10, std::nullopt), true, false},
        {withOutput(task("a"), 10, 0, AgentState::awaiting_input), true, false},
        {withOutput(task("a"), 10, 0, AgentState::running), false, true},
        {withOutput(task("a"), 10, 0, AgentState::queued), false, true},
        {deletedAtZero, false, false},
        {done, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unread::isUnread(c.task), c.unread) << c.task.output_at.value_or(-99);
        EXPECT_EQ(Unread::isWorking(c.task), c.working);
    }
    EXPECT_EQ(Unread::readThrough(withOutput(task("a"), 10, 9)), 10);
    EXPECT_EQ(Unread::readThrough(withOutput(task("a"), 10, 10)), std::nullopt);
    EXPECT_EQ(Unread::count(std::vector<TaskDoc>{withOutput(task("a"), 10, 9), withOutput(task("b"), 10, 10)}), 1);
    EXPECT_EQ(Unread::count(std::vector<TaskDoc>{}), 0);
}

TEST(Unread, StampsFromRawData) {
    const auto raw = Unread::Stamps::fromData(JSONObject{{"output_at", 10.9}, {"read_output_at", true},
        {"agent_state", "awaiting_input"}, {"deleted_at", 0}, {"completed", "yes"}});
    EXPECT_EQ(raw, (Unread::Stamps{10, std::nullopt, "awaiting_input", false, false}));
    EXPECT_TRUE(Unread::isUnread(raw));
    EXPECT_TRUE(Unread::Stamps::fromData(JSONObject{{"deleted_at", 0.5e3}}).deleted);
    EXPECT_FALSE(Unread::Stamps::fromData(JSONObject{{"deleted_at", "x"}}).deleted);
    EXPECT_FALSE(Unread::Stamps::fromData(JSONObject{{"deleted_at", 0.4}}).deleted);
    EXPECT_EQ(Unread::Stamps::fromData(JSONObject{{"output_at", 1e300}}).output_at, std::nullopt);
    EXPECT_TRUE(Unread::isUnread(Unread::Stamps{5, 4, std::nullopt, false, false}));
    EXPECT_FALSE(Unread::isUnread(Unread::Stamps{5, 4, "running", false, false}));
    EXPECT_TRUE(Unread::isUnread(Unread::Stamps{5, 4, "Running", false, false}));  // exact comparison
}

TEST(Unread, PendingReads) {
    for (bool reversed : {false, true}) {
        std::vector<Mutation> m{readOf("t", 5000), readOf("t", 3000)};
        if (reversed) std::swap(m[0], m[1]);
        EXPECT_EQ(Unread::reads(m).at("t"), 5000);
    }
    EXPECT_EQ(Unread::reads({readOf("t", -20)}).at("t"), 0);
    EXPECT_EQ(Unread::reads({readOf("t", 1999.9)}).at("t"), 1999);
    EXPECT_TRUE(Unread::reads({readOf(7, 100)}).empty());
    EXPECT_TRUE(Unread::reads({readOf("t", "100")}).empty());
    EXPECT_TRUE(Unread::reads({readOf("t", 100, MutationVerb::taskTouch)}).empty());
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_TRUE(Unread::reads({readOf("t", bad)}).empty()) << bad;

    const std::map<std::string, Unread::Stamps, std::less<>> stamps{
        {"a", Unread::Stamps{100, 50, std::nullopt, false, false}},
        {"b", Unread::Stamps{100, 50, std::nullopt, false, false}},
        {"c", Unread::Stamps{100, 50, std::nullopt, false, false}}};
    EXPECT_EQ(Unread::count(stamps, {}), 3);
    EXPECT_EQ(Unread::count(stamps, {{"a", 20}, {"b", 100}, {"zzz", 100}}), 2);
    EXPECT_EQ(Unread::count({}, {{"a", 1}}), 0);
}

TEST(WorkWidgetSummary, Buckets) {
    const std::string today = "2026-12-20";
    const DayCalendar zone{"UTC"};
    EXPECT_EQ(WorkWidgetSummary::board(BoardModel(), today), WorkWidgetSummary{});
    EXPECT_EQ(WorkWidgetSummary{}.mostUrgentId(), std::nullopt);

    TaskDoc top = task("top", "a0");
    top.pinned = true;
    top.color = "Rose";
    top.agent_state = AgentState::failed;
    TaskDoc waitingUnread = withOutput(task("waiting", "a0", "top"), 10, 0, AgentState::awaiting_input);
    TaskDoc running = withOutput(task("running", "a1"), 10, 0, AgentState::running);
    TaskDoc dueToday = task("due-today", "a2");
    dueToday.schedule.deadline = "2026-12-20";
    TaskDoc dueLater = task("due-at-six", "a3");
    dueLater.schedule.deadline = "2026-12-20T18:00";
    TaskDoc duePast = task("due-past", "a4");
    duePast.schedule.deadline = "2026-12-01";
    TaskDoc snoozed = withOutput(task("snoozed", "a5"), 7, 0);
    snoozed.mode = "snoozed";
    const BoardModel board(
        std::vector<TaskDoc>{top, waitingUnread, running, dueToday, dueLater, duePast, snoozed}, today, zone);
    const WorkWidgetSummary s = WorkWidgetSummary::board(board, today);
    EXPECT_EQ(s.working, (WorkWidgetSummary::Bucket{1, "running"}));
    EXPECT_EQ(s.waiting, (WorkWidgetSummary::Bucket{1, "waiting"}));
    EXPECT_EQ(s.unread, (WorkWidgetSummary::Bucket{2, "waiting"}));
    EXPECT_EQ(s.due, (WorkWidgetSummary::Bucket{2, "due-today"}));
    EXPECT_EQ(s.open, 5);
    EXPECT_EQ(s.top, (WorkWidgetSummary::Top{"top", std::nullopt, "idle", false}));
    EXPECT_EQ(s.mostUrgentId(), "waiting");

    TaskDoc amber = task("amber", "a0");
    amber.color = "amber";
    amber.agent_state = AgentState::awaiting_input;
    TaskDoc due = task("due", "a1");
    due.schedule.deadline = "2026-01-01";
    const WorkWidgetSummary only =
        WorkWidgetSummary::board(BoardModel(std::vector<TaskDoc>{amber, due}, today, zone), today);
    EXPECT_EQ(only.top, (WorkWidgetSummary::Top{"amber", "amber", "needs-you", false}));
    WorkWidgetSummary noWaiting = only;
    noWaiting.waiting = {};
    EXPECT_EQ(noWaiting.mostUrgentId(), "due");
    noWaiting.due = {};
    EXPECT_EQ(noWaiting.mostUrgentId(), "amber");
}
