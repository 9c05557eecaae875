#include "core/sync/Overlay.h"

#include "core/sync/tests/OverlayTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using testsupport::pendingFrom;
using testsupport::tasksFrom;

// Queue entries are written without ids and are numbered m1, m2 and so on by position, so the
// expected lists below read as places in the JSON.
std::vector<std::string> ids(const std::vector<PendingMutation>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id());
    return out;
}

// The delivery is at 1000. A verdict at 999 leaves but one at exactly 1000 stays, since that
// snapshot may not contain its effect. Entries without a verdict or without a verdict time stay,
// and so do wake.add and task.read, however old. A superseded delete leaves like an applied one.
TEST(OverlayRetireTest, TaskVerbsOnlyLeaveOnceTheDeliveryIsLater) {
    const auto pending = pendingFrom(R"([
        {"verb": "task.patch", "args": {"task_id": "A"}, "ts": 1, "acked": "applied", "ack_at": 1000},
        {"verb": "task.patch", "args": {"task_id": "A"}, "ts": 1, "acked": "applied", "ack_at": 999},
        {"verb": "task.patch", "args": {"task_id": "A"}, "ts": 1},
        {"verb": "task.patch", "args": {"task_id": "A"}, "ts": 1, "acked": "invalid"},
        {"verb": "wake.add", "args": {"task_id": "A"}, "ts": 1, "acked": "applied", "ack_at": 1},
        {"verb": "task.read", "args": {"task_id": "A"}, "ts": 1, "acked": "applied", "ack_at": 1},
        {"verb": "task.delete", "args": {"task_id": "A"}, "ts": 1, "acked": "superseded", "ack_at": -5}])");
    EXPECT_EQ(ids(Overlay::retire(pending, 1000, {})), (std::vector<std::string>{"m1", "m3", "m4", "m5", "m6"}));
}

// For stops the delivery time, here 0, plays no part. A refused or superseded stop leaves at once,
// as does an applied one without a string task id, while one without a verdict stays even if the
// server shows a stop.
TEST(OverlayRetireTest, AppliedStopStaysUntilTheServerShowsItsStop) {
    const auto pending = pendingFrom(R"([
        {"verb": "agent.stop", "args": {"task_id": "A"}, "ts": 500, "acked": "applied", "ack_at": 1},
        {"verb": "agent.stop", "args": {"task_id": "A"}, "ts": 500},
        {"verb": "agent.stop", "args": {"task_id": "A"}, "ts": 500, "acked": "superseded", "ack_at": 9999},
        {"verb": "agent.stop", "args": {"task_id": 5}, "ts": 500, "acked": "invalid"},
        {"verb": "agent.stop", "args": {"task_id": 5}, "ts": 0, "acked": "applied"}])");
    const auto server = [](const char* intent) {
        return tasksFrom(std::string(R"([{"id": "A", "agent_intent": )") + intent + "}]");
    };
    // The stop was meant at 500. A stop shown at 400 is too early and one at 500 is enough; a
    // stop_at of 499 falls short, and a running intent without stop_at shows no stop, although its
    // own time is 900.
    EXPECT_EQ(ids(Overlay::retire(pending, 0, server(R"({"run_id": "r", "at": 400, "stopped": true})"))),
        (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(ids(Overlay::retire(pending, 0, server(R"({"run_id": "r", "at": 500, "stopped": true})"))),
        (std::vector<std::string>{"m2"}));
    EXPECT_EQ(
        ids(Overlay::retire(pending, 0, server(R"({"run_id": "r", "at": 900, "stopped": false, "stop_at": 499})"))),
        (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(ids(Overlay::retire(pending, 0, server(R"({"run_id": "r", "at": 900, "stopped": false})"))),
        (std::vector<std::string>{"m1", "m2"}));
}

// The limits are 1000 ms for wake.add and 2000 ms for task.patch, and an age equal to the limit is
// old enough. In the last case the age is 18e18, beyond the signed 64-bit maximum of about 9.2e18;
// a wrapped difference would be negative and look young.
TEST(OverlayRetireTest, SweepKeepsUnjudgedAppliedStopsKeptIdsAndYoungVerdicts) {
    const auto pending = pendingFrom(R"([
        {"verb": "agent.stop", "args": {}, "ts": 1, "acked": "applied", "ack_at": 0},
        {"verb": "wake.add", "args": {}, "ts": 1},
        {"verb": "wake.add", "args": {}, "ts": 1, "acked": "applied", "ack_at": 9500},
        {"verb": "wake.add", "args": {}, "ts": 1, "acked": "applied", "ack_at": 9000},
        {"verb": "task.patch", "args": {}, "ts": 1, "acked": "applied", "ack_at": 9000},
        {"verb": "task.patch", "args": {}, "ts": 1, "acked": "invalid"},
        {"verb": "task.patch", "args": {}, "ts": 1, "acked": "invalid", "ack_at": 0}])");
    // At 10000, m4 is 1000 old and goes, while m5 has the same age but the longer limit and stays.
    // m7 is past its limit and stays only because its id is in the kept set.
    EXPECT_EQ(ids(Overlay::sweepAcked(pending, 10'000, 1000, 2000, {"m7"})),
        (std::vector<std::string>{"m1", "m2", "m3", "m5", "m7"}));
    // An acknowledgement without a time is as old as now.
    EXPECT_EQ(ids(Overlay::sweepAcked(pending, 1999, 1000, 2000, {})),
        (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7"}));
    // Ages at the ends of the 64-bit range neither wrap nor keep what is old.
    EXPECT_EQ(ids(Overlay::sweepAcked(pendingFrom(R"([{"verb": "task.patch", "args": {}, "ts": 1, "acked": "applied",
                                                     "ack_at": -9000000000000000000}])"),
                  9'000'000'000'000'000'000, 1000, 2000, {})),
        std::vector<std::string>{});
}

// At 6000 with a limit of 5000, a verdict from 1000 is just old enough and one from 1001 is not.
// The result holds the mutation's id, m1, not the task's id N. Refused or unjudged creates, ids
// that are not strings and other verbs are passed over.
TEST(OverlayRetireTest, UnconfirmedCreatesAreOldAppliedCreatesTheServerLacks) {
    const auto pending = pendingFrom(R"([
        {"verb": "task.create", "args": {"task": {"id": "N"}}, "ts": 1, "acked": "applied", "ack_at": 1000},
        {"verb": "task.create", "args": {"task": {"id": "N"}}, "ts": 1, "acked": "applied", "ack_at": 1001},
        {"verb": "task.create", "args": {"task": {"id": "N"}}, "ts": 1, "acked": "invalid", "ack_at": 0},
        {"verb": "task.create", "args": {"task": {"id": "N"}}, "ts": 1},
        {"verb": "task.create", "args": {"task": {"id": "A"}}, "ts": 1, "acked": "applied", "ack_at": 0},
        {"verb": "task.create", "args": {"task": {"id": 3}}, "ts": 1, "acked": "applied", "ack_at": 0},
        {"verb": "task.patch", "args": {"task": {"id": "N"}}, "ts": 1, "acked": "applied", "ack_at": 0}])");
    EXPECT_EQ(
        Overlay::unconfirmedCreates(pending, tasksFrom(R"([{"id": "A"}])"), 6000, 5000), (std::set<std::string>{"m1"}));
}

TEST(OverlayRetireTest, StandInIsATopLevelOpenTask) {
    const auto doc = Overlay::standIn("X", "Draft", "chat", 77);
    // Stops the test here when there is no document, as the lines below dereference it.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->id, "X");
    EXPECT_EQ(doc->title, "Draft");
    EXPECT_EQ(doc->home, "chat");
    EXPECT_EQ(doc->parent_id, std::nullopt);
    EXPECT_EQ(doc->position, "a0");
    EXPECT_EQ(doc->created_at, 77);
    EXPECT_EQ(doc->updated_at, 77);
    EXPECT_FALSE(doc->completed);
    EXPECT_EQ(doc->agent_state, AgentState::idle);
    // Fixes the number of default fields, so adding or removing one has to be matched here.
    EXPECT_EQ(Overlay::creationDefaults(1).size(), 20u);
}

// The lambda counts real projections, so an unchanged count proves that the stored result was
// returned.
TEST(EffectiveMemoTest, ProjectsOncePerKey) {
    EffectiveMemo memo;
    int calls = 0;
    const auto run = [&] {
        ++calls;
        return tasksFrom(R"([{"id": "A"}])");
    };
    const EffectiveMemo::Key key{1, {"A"}, {{"A", 10}}};
    memo.value(key, run);
    EXPECT_EQ(memo.value(key, run).size(), 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(memo.projections(), 1);
    // Only the time within the key differs, 11 instead of 10, and that alone forces a new
    // projection.
    memo.value(EffectiveMemo::Key{1, {"A"}, {{"A", 11}}}, run);
    EXPECT_EQ(calls, 2);
    // Drops the stored result, so the same key is projected again, but the count of projections
    // carries on to 3.
    memo.reset();
    memo.value(EffectiveMemo::Key{1, {"A"}, {{"A", 11}}}, run);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(memo.projections(), 3);
}

TEST(EffectiveMemoTest, PlaceholdersFillOnlyMissingIds) {
    const auto server = tasksFrom(R"([{"id": "A", "title": "server"}])");
    const auto pending =
        pendingFrom(R"([{"verb": "task.create", "args": {"task": {"id": "B", "title": "created"}}, "ts": 5}])");
    Overlay::TaskMap standIns{{"A", *Overlay::standIn("A", "stand-in", "board", 1)},
        {"B", *Overlay::standIn("B", "stand-in", "board", 1)}, {"C", *Overlay::standIn("C", "stand-in", "board", 1)}};
    const auto result = EffectiveMemo::project(server, pending, {}, {}, {}, {}, standIns);
    EXPECT_EQ(result.at("A").title, "server");
    EXPECT_EQ(result.at("B").title, "created");
    EXPECT_EQ(result.at("C").title, "stand-in");
}

}  // namespace
}  // namespace quillmere::core
