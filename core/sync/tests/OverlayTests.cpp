/*
 * Pins down what Overlay::project makes of a server snapshot, a list of pending mutations, the ids
 * being sent, send times and held deletions. The table test runs each row through one projection
 * and compares only the members the row names. The tests after it cover what a row can't express
 * well: equality of whole maps, a key that differs from the id, many interleaved tasks, the limit
 * on ancestors and loops of parents. Within one projection order matters: pending steps apply in
 * list order, and sends and held deletions show on top of their result.
 */
#include "core/sync/Overlay.h"

#include "core/sync/tests/OverlayTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace quillmere::core {
namespace {

using testsupport::matches;
using testsupport::objectOf;
using testsupport::pendingFrom;
using testsupport::tasksFrom;

constexpr std::int64_t kNow = 1'776'643'200'000;  // 2026-04-20T00:00Z, the time of every intent below

// One projection, written as JSON. A row that leaves out the last two members has no held
// deletions and nothing being sent.
struct Row {
    const char* name;
    const char* server;
    const char* pending;
    // Null in place of the members means the projection must hold no task of that id; members left
    // out here are not checked.
    const char* expected;  // id -> members the projection's document must show
    // Task ids with the time of a deletion laid over the result of the pending steps, as where B
    // is created, patched and moved, and still ends with deleted_at 20.
    const char* held = "{}";
    const char* sending = "[]";
};

// Wakes on 1 May 09:00 and 3 May 20:00 in Auckland.
#define AUCKLAND_WAKES                                                                                                 \
    R"("wakes": [{"id": "w1", "at": 1777582800000, "state": "pending", "reason": "r", "note": ""},)"                   \
    R"({"id": "w2", "at": 1777795200000, "state": "pending", "reason": "r", "note": ""},)"                             \
    R"({"id": "w3", "at": 1700000000000, "state": "fired", "reason": "r", "note": ""}], "next_wake_at": 1777582800000)"

// Rows are independent of each other. In the hold rows w2 is the latest pending wake, on 3 May at
// 20:00 in Auckland, so completing H leaves it open with an all-day due of 4 May. A due of 9 May
// is later than that and stays 9 May, though its 10:00 gives way to an all-day date. With
// cancel_wakes the same task completes at once, and its child K with it. A daily repeat completed
// for 2026-05-01 also stays open, with last_done_on set to that day and due moved to 2026-05-02.
const Row kRows[] = {
    {"stopped intents show stopped",
        R"([{"id": "A", "agent_state": "running", "agent_intent": {"run_id": "r", "at": 5, "stopped": true}}])", "[]",
        R"({"A": {"agent_state": "stopped"}})"},
    {"repeating completion snoozes to the next repeat day",
        R"([{"id": "R", "pinned": true, "pinned_at": 5, "output_at": 100,
          "repeat": {"cadence": {"kind": "daily"}, "auto_run": false}}])",
        R"([{"verb": "task.complete", "args": {"task_id": "R", "today": "2026-05-01"}, "ts": 1776643200000}])",
        R"({"R": {"completed": false, "completed_at": null, "pinned": false, "pinned_at": null, "updated_at": 1776643200000,
               "read_output_at": 100, "repeat": {"last_done_on": "2026-05-01", "cadence": {"kind": "daily"}},
               "schedule": {"due": {"wall": "2026-05-02T00:00:00", "all_day": true, "tz": null}}}})"},
    {"the done hold moves due past the latest wake", "[{\"id\": \"H\", " AUCKLAND_WAKES "}]",
        R"([{"verb": "task.complete", "args": {"task_id": "H", "tz": "Pacific/Auckland"}, "ts": 1776643200000}])",
        R"({"H": {"completed": false, "schedule": {"due": {"wall": "2026-05-04T00:00:00", "all_day": true}},
               "updated_at": 1776643200000, "next_wake_at": 1777582800000}})"},
    {"a later due wins over the hold",
        "[{\"id\": \"H\", \"schedule\": {\"due\": {\"wall\": \"2026-05-09T10:00:00\", \"all_day\": "
        "false}}, " AUCKLAND_WAKES "}]",
        R"([{"verb": "task.complete", "args": {"task_id": "H", "tz": "Pacific/Auckland"}, "ts": 1776643200000}])",
        R"({"H": {"completed": false, "schedule": {"due": {"wall": "2026-05-09T00:00:00", "all_day": true}}}})"},
    {"cancel_wakes never consults the hold",
        "[{\"id\": \"H\", " AUCKLAND_WAKES "}, {\"id\": \"K\", \"parent_id\": \"H\", \"output_at\": 7}]",
        R"([{"verb": "task.complete", "args": {"task_id": "H", "cancel_wakes": true}, "ts": 1776643200000}])",
        R"({"H": {"completed": true, "completed_at": 1776643200000, "next_wake_at": null,
               "wakes": [{"id": "w3", "state": "fired"}]},
         "K": {"completed": true, "completed_at": 1776643200000, "read_output_at": 7}})"},
    {"a start older than stop_at is not shown",
        R"([{"id": "S", "completed": true, "completed_at": 3, "agent_state": "idle",
          "agent_intent": {"run_id": "r", "at": 50, "stopped": true, "stop_at": 200}}])",
        R"([{"verb": "agent.start", "args": {"task_id": "S", "run_id": "r2"}, "ts": 100}])",
        R"({"S": {"completed": true, "agent_state": "stopped", "agent_intent": {"run_id": "r", "at": 50, "stop_at": 200}}})"},
    {"a start reopens a task under a deleted parent at the end of the top level",
        R"([{"id": "P", "deleted_at": 5}, {"id": "C", "parent_id": "P", "completed": true, "completed_at": 3},
         {"id": "T", "position": "a5"}])",
        R"([{"verb": "agent.start", "args": {"task_id": "C", "run_id": "r"}, "ts": 1776643200000}])",
        R"({"C": {"completed": false, "completed_at": null, "parent_id": null, "position": "a6",
               "completion_edited_at": 1776643200000, "agent_state": "queued",
               "agent_intent": {"run_id": "r", "at": 1776643200000, "stopped": false}}})"},
    {"a reopen under a completed parent goes to the end of the top level",
        R"([{"id": "P", "completed": true}, {"id": "C", "parent_id": "P", "completed": true}, {"id": "T", "position": "a5"}])",
        R"([{"verb": "task.reopen", "args": {"task_id": "C"}, "ts": 1776643200000}])",
        R"({"C": {"completed": false, "parent_id": null, "position": "a6", "updated_at": 0}})"},
    {"waking restores a saved pin",
        R"([{"id": "Z", "mode": "snoozed", "pin_restore": 77, "schedule": {"due": {"wall": "2026-06-01T00:00:00", "all_day": true}}},
         {"id": "Y", "mode": "snoozed", "pinned": true, "pinned_at": 9, "pin_restore": 77}])",
        R"([{"verb": "agent.start", "args": {"task_id": "Z"}, "ts": 1776643200000},
         {"verb": "agent.message", "args": {"task_id": "Y"}, "ts": 1776643200000}])",
        R"({"Z": {"mode": "active", "pinned": true, "pinned_at": 77, "pin_restore": null, "schedule": {"due": null}},
         "Y": {"mode": "active", "pinned": true, "pinned_at": 9, "pin_restore": null}})"},
    {"task.mode done is blocked by an open subtask's pending wake",
        R"([{"id": "M"}, {"id": "K", "parent_id": "M",
          "wakes": [{"id": "w", "at": 1780000000000, "state": "pending", "reason": "r", "note": ""}]}])",
        R"([{"verb": "task.mode", "args": {"task_id": "M", "mode": "done"}, "ts": 1776643200000}])",
        R"({"M": {"mode": null, "completed": false}, "K": {"mode": null, "completed": false}})"},
    {"task.mode done completes open subtasks without pending wakes",
        R"([{"id": "M"}, {"id": "K", "parent_id": "M", "output_at": 4}, {"id": "G", "parent_id": "K"}])",
        R"([{"verb": "task.mode", "args": {"task_id": "M", "mode": "done"}, "ts": 1776643200000}])",
        R"({"M": {"mode": "done", "completed": true}, "K": {"mode": "done", "completed": true, "read_output_at": 4},
         "G": {"mode": "done", "completed": true}})"},
    {"wake.remove with all as the text true removes nothing",
        R"([{"id": "W", "wakes": [{"id": "w", "at": 1780000000000, "state": "pending", "reason": "r", "note": ""}]},
         {"id": "V", "wakes": [{"id": "v", "at": 1780000000000, "state": "pending", "reason": "r", "note": ""}]}])",
        R"([{"verb": "wake.remove", "args": {"task_id": "W", "all": "true"}, "ts": 1776643200000},
         {"verb": "wake.remove", "args": {"task_id": "V", "all": true}, "ts": 1776643200000}])",
        R"({"W": {"wakes": [{"id": "w", "state": "pending"}]}, "V": {"wakes": []}})"},
    {"an id among the patched fields is ignored", R"([{"id": "A", "title": "old"}])",
        R"([{"verb": "task.patch", "args": {"task_id": "A", "fields": {"id": "B", "title": "new", "updated_at": 5}},
          "ts": 1776643200000}])",
        R"({"A": {"id": "A", "title": "new", "updated_at": 1776643200000}, "B": null})"},
    {"a patch with one field its document refuses is dropped whole; null clears, unknown keys pass",
        R"([{"id": "A", "title": "old", "status_label": "x"}])",
        R"([{"verb": "task.patch", "args": {"task_id": "A", "fields": {"title": "new", "completed": "yes"}}, "ts": 5},
         {"verb": "task.patch", "args": {"task_id": "A", "fields": {"status_label": null, "zzz": 1, "updated_at": "soon"}},
          "ts": 6},
         {"verb": "task.patch", "args": {"task_id": "A", "fields": {"title": null, "pinned": true}}, "ts": 7},
         {"verb": "task.create", "args": {"task": {"id": "N"}}, "ts": 8},
         {"verb": "task.create", "args": {"task": {"id": "M", "title": "m", "priority": "high"}}, "ts": 8},
         {"verb": "task.create", "args": {"task": {"id": "L", "title": "l", "pinned": null}}, "ts": 8},
         {"verb": "task.create", "args": {"task": {"id": "K", "title": "k", "status_label": "s", "zzz": 1}}, "ts": 9}])",
        R"({"A": {"title": "old", "status_label": null, "completed": false, "pinned": false, "updated_at": 6},
         "N": null, "M": null, "L": null,
         "K": {"title": "k", "status_label": "s", "created_at": 9, "updated_at": 9, "agent_state": "idle"}})"},
    {"task.read reads only finite integral-range numbers and never passes output_at",
        R"([{"id": "A", "output_at": 100}, {"id": "B", "output_at": 100, "read_output_at": 60}])",
        R"([{"verb": "task.read", "args": {"task_id": "A", "through": 1e300}, "ts": 1},
         {"verb": "task.read", "args": {"task_id": "A", "through": "50"}, "ts": 1},
         {"verb": "task.read", "args": {"task_id": "B", "through": 50.9}, "ts": 1},
         {"verb": "task.read", "args": {"task_id": "A", "through": 500.7}, "ts": 1}])",
        R"({"A": {"read_output_at": 100}, "B": {"read_output_at": 60}})"},
    {"creates under one parent go after each other, whatever position they carry",
        R"([{"id": "P"}, {"id": "X", "parent_id": "P", "position": "a3"}])",
        R"([{"verb": "task.create", "args": {"task": {"id": "N1", "parent_id": "P", "title": "one", "position": "zz"}}, "ts": 9},
         {"verb": "task.create", "args": {"task": {"id": "N2", "parent_id": "P", "title": "two"}}, "ts": 10},
         {"verb": "task.create", "args": {"task": {"id": "X", "title": "again"}}, "ts": 11}])",
        R"({"N1": {"position": "a4", "created_at": 9, "title": "one"}, "N2": {"position": "a5", "updated_at": 10},
         "X": {"position": "a3", "parent_id": "P"}})"},
    {"a move after a missing id falls back to before_id, then to the end",
        R"([{"id": "A", "position": "a1"}, {"id": "B", "position": "a3"}, {"id": "C", "position": "a5"}])",
        R"([{"verb": "task.move", "args": {"task_id": "C", "after_id": "C", "before_id": "B"}, "ts": 1},
         {"verb": "task.move", "args": {"task_id": "A", "after_id": "nope"}, "ts": 1}])",
        R"({"C": {"position": "a2"}, "A": {"position": "a4"}})"},
    {"a held deletion reaches descendants only of a task not yet deleted",
        R"([{"id": "P"}, {"id": "C", "parent_id": "P"}, {"id": "D", "deleted_at": 3}, {"id": "E", "parent_id": "D"}])",
        "[]",
        R"({"P": {"deleted_at": 44}, "C": {"deleted_at": 44}, "D": {"deleted_at": 3}, "E": {"deleted_at": null}})",
        R"({"P": 44, "D": 45})"},
    {"sending queues the task and un-stops an intent older than the send",
        R"([{"id": "A", "agent_intent": {"run_id": "r", "at": 5, "stopped": true}},
         {"id": "B", "agent_intent": {"run_id": "r", "at": 5000, "stopped": true}}])",
        "[]",
        R"({"A": {"agent_state": "queued", "agent_intent": {"stopped": false}},
         "B": {"agent_state": "stopped", "agent_intent": {"stopped": true}}})",
        "{}", R"(["A", "B"])"},
    // Later steps see the families earlier steps made: moves, reparenting patches, creates, reopens.
    {"a task moved away leaves its old parent's subtree and joins the new one's",
        R"([{"id": "P"}, {"id": "Q"}, {"id": "C", "parent_id": "P"}, {"id": "X", "parent_id": "P"}])",
        R"([{"verb": "task.move", "args": {"task_id": "C", "parent_id": "Q"}, "ts": 1},
         {"verb": "task.delete", "args": {"task_id": "Q"}, "ts": 7},
         {"verb": "task.complete", "args": {"task_id": "P", "cancel_wakes": true}, "ts": 8}])",
        R"({"C": {"parent_id": "Q", "deleted_at": 7, "completed": false}, "Q": {"deleted_at": 7},
         "X": {"completed": true, "completed_at": 8, "deleted_at": null}, "P": {"completed": true, "deleted_at": null}})"},
    {"a patch of parent_id moves the task for the steps after it",
        R"([{"id": "P", "position": "a1"}, {"id": "C", "position": "a5"}, {"id": "D", "position": "a3"}])",
        R"([{"verb": "task.patch", "args": {"task_id": "C", "fields": {"parent_id": "P"}}, "ts": 2},
         {"verb": "task.create", "args": {"task": {"id": "N", "title": "n"}}, "ts": 3},
         {"verb": "task.complete", "args": {"task_id": "P", "cancel_wakes": true}, "ts": 4}])",
        R"({"N": {"parent_id": null, "position": "a4"}, "C": {"parent_id": "P", "completed": true, "completed_at": 4},
         "D": {"completed": false}})"},
    {"a task named while absent takes the steps after its creation",
        R"([{"id": "A", "title": "a"}, {"id": "C", "title": "c"}])",
        R"([{"verb": "task.patch", "args": {"task_id": "B", "fields": {"title": "early"}}, "ts": 1},
         {"verb": "task.create", "args": {"task": {"id": "B", "parent_id": "A", "title": "b"}}, "ts": 2},
         {"verb": "task.patch", "args": {"task_id": "B", "fields": {"title": "late"}}, "ts": 3},
         {"verb": "task.move", "args": {"task_id": "B", "parent_id": "C"}, "ts": 4},
         {"verb": "task.complete", "args": {"task_id": "A", "cancel_wakes": true}, "ts": 5}])",
        R"({"B": {"title": "late", "parent_id": "C", "position": "a0", "completed": false, "updated_at": 3,
               "deleted_at": 20},
         "A": {"completed": true, "completed_at": 5}, "C": {"deleted_at": null}})",
        R"({"B": 20})"},
    {"created tasks are children for the creates and deletes after them",
        R"([{"id": "P"}, {"id": "X", "parent_id": "P", "position": "a3"}])",
        R"([{"verb": "task.create", "args": {"task": {"id": "N1", "parent_id": "P", "title": "1"}}, "ts": 1},
         {"verb": "task.create", "args": {"task": {"id": "N2", "parent_id": "N1", "title": "2"}}, "ts": 2},
         {"verb": "task.create", "args": {"task": {"id": "N3", "parent_id": "N1", "title": "3"}}, "ts": 3},
         {"verb": "task.delete", "args": {"task_id": "P"}, "ts": 9}])",
        R"({"N1": {"position": "a4", "deleted_at": 9}, "N2": {"position": "a0", "deleted_at": 9},
         "N3": {"position": "a1", "deleted_at": 9}, "X": {"deleted_at": 9}})"},
    {"a task reopened to the top level is a top-level sibling and no longer a descendant",
        R"([{"id": "P", "completed": true}, {"id": "C", "parent_id": "P", "completed": true}, {"id": "T", "position": "a5"}])",
        R"([{"verb": "task.reopen", "args": {"task_id": "C"}, "ts": 5},
         {"verb": "task.create", "args": {"task": {"id": "N", "title": "n"}}, "ts": 6},
         {"verb": "task.delete", "args": {"task_id": "P"}, "ts": 7}])",
        R"({"C": {"parent_id": null, "position": "a6", "deleted_at": null}, "N": {"position": "a7"},
         "P": {"deleted_at": 7}})"},
    {"moves between siblings order by position, not by id",
        R"([{"id": "A", "position": "a5"}, {"id": "B", "position": "a1"}, {"id": "C", "position": "a3"},
         {"id": "D", "position": "a8"}])",
        R"([{"verb": "task.move", "args": {"task_id": "D", "after_id": "B"}, "ts": 1},
         {"verb": "task.move", "args": {"task_id": "B", "before_id": "A"}, "ts": 2}])",
        R"({"D": {"position": "a2"}, "B": {"position": "a4"}})"},
    {"a second delete of a subtree reaches a task created deep below it since the first",
        R"([{"id": "R"}, {"id": "C", "parent_id": "R"}, {"id": "G", "parent_id": "C"}])",
        R"([{"verb": "task.delete", "args": {"task_id": "R"}, "ts": 10},
         {"verb": "task.create", "args": {"task": {"id": "N", "parent_id": "G", "title": "n"}}, "ts": 11},
         {"verb": "task.delete", "args": {"task_id": "R"}, "ts": 12}])",
        R"({"R": {"deleted_at": 12}, "C": {"deleted_at": 12}, "G": {"deleted_at": 12}, "N": {"deleted_at": 12}})"},
    {"a second delete of a subtree passes over a task moved out of it since the first",
        R"([{"id": "R"}, {"id": "C", "parent_id": "R"}, {"id": "G", "parent_id": "C"}, {"id": "K"}])",
        R"([{"verb": "task.delete", "args": {"task_id": "R"}, "ts": 10},
         {"verb": "task.move", "args": {"task_id": "G", "parent_id": "K"}, "ts": 11},
         {"verb": "task.delete", "args": {"task_id": "R"}, "ts": 12}])",
        R"({"C": {"deleted_at": 12}, "G": {"parent_id": "K", "deleted_at": 10}, "K": {"deleted_at": null}})"},
    {"a second completion of a subtree reaches a task moved into it since the first",
        R"([{"id": "R"}, {"id": "C", "parent_id": "R"}, {"id": "K"}])",
        R"([{"verb": "task.complete", "args": {"task_id": "R", "cancel_wakes": true}, "ts": 10},
         {"verb": "task.move", "args": {"task_id": "K", "parent_id": "C"}, "ts": 11},
         {"verb": "task.complete", "args": {"task_id": "R", "cancel_wakes": true}, "ts": 12}])",
        R"({"R": {"completed_at": 12}, "C": {"completed_at": 10}, "K": {"parent_id": "C", "completed": true,
               "completed_at": 12}})"},
};

// Reads an object of ids to integer times; {} gives an empty map. Each value must be an integer,
// as the result of intValue is dereferenced without a check.
Overlay::TimeMap timesFrom(std::string_view json) {
    Overlay::TimeMap out;
    const JSONValue all = readWireJSON(json);
    for (const auto& [key, value] : *all.objectValue()) out[key] = *value.intValue();
    return out;
}

// A patch with a value its document refuses must leave no part behind, which shows in members that
// keep their old value. In the row about it the title stays "old" because "completed": "yes"
// spoils the patch at 5, the patch at 6 goes through, and the one at 7 is dropped for its null
// title, so updated_at ends at 6 and pinned stays false.
TEST(OverlayTest, FixtureTable) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto server = tasksFrom(row.server);
        Overlay::IdSet sending;
        // Named so that it outlives the loop, because arrayValue points into it.
        const JSONValue sendingIds = readWireJSON(row.sending);
        for (const auto& id : *sendingIds.arrayValue()) sending.insert(*id.stringValue());
        // The row about sending has an intent on either side of this time: the one of A at 5 is
        // older than the send, so A becomes queued, while the one of B at 5000 is newer and stays
        // stopped. The first row has the same stopped intent at 5 but sends nothing, so the time
        // alone must not restart it.
        const Overlay::TimeMap sendTimes{{"A", 100}, {"B", 100}};
        // Steps act on what the steps before them left. In the row about a missing after_id, C
        // can't go after itself, so it goes before B, between a1 and a3, at a2. A then names a
        // missing neighbour and goes to the end; with C gone from a5 the last sibling is B at a3,
        // so A gets a4 and not a6.
        const auto projected = Overlay::project(
            server, pendingFrom(row.pending), sending, sendTimes, timesFrom(row.held), {}, [] { return kNow; });
        const auto expected = readWireJSON(row.expected);
        for (const auto& [id, members] : *expected.objectValue()) {
            auto it = projected.find(id);
            // The null case has to come first and skip the rest, as there is no document to read
            // when the check holds.
            if (members.isNull()) {
                EXPECT_EQ(it, projected.end()) << id;
                continue;
            }
            // Ends the whole test when the task is missing, since the lines below read through the
            // iterator; later rows aren't run then.
            ASSERT_NE(it, projected.end()) << id;
            // The map key and the id inside the document must agree, even where a patch tried to
            // change the id.
            EXPECT_EQ(it->first, it->second.id);
            const JSONValue actual(objectOf(it->second));
            EXPECT_TRUE(matches(members, &actual, id));
        }
    }
}

// With nothing pending, sent or held, the projection must equal the snapshot in full. The
// output_at and the parent link on B are there to show that neither sets off a change.
TEST(OverlayTest, EmptyPendingReturnsTheServerUnchanged) {
    const auto server = tasksFrom(R"([{"id": "A", "title": "a"}, {"id": "B", "parent_id": "A", "output_at": 3}])");
    EXPECT_EQ(Overlay::project(server, {}, {}, {}, {}, {}), server);
}

// A snapshot can hold a document under a key that is not its id. A patch naming the key leaves it
// as it was; a completion is applied to a copy stored under the document's own id.
TEST(OverlayTest, ADocumentUnderAnotherKeyIsNotPatchedWhereItLies) {
    Overlay::TaskMap server = tasksFrom(R"([{"id": "B", "title": "b"}])");
    // B is copied to K before it is erased, so the map ends with one document whose key is K and
    // whose id is B.
    server.emplace("K", server.at("B"));
    server.erase("B");
    const auto patched = Overlay::project(server,
        pendingFrom(R"([{"verb": "task.patch", "args": {"task_id": "K", "fields": {"title": "new"}}, "ts": 9}])"), {},
        {}, {}, {}, [] { return kNow; });
    // Comparing the whole map also rules out a patched copy under B.
    EXPECT_EQ(patched, server);
    const auto completed =
        Overlay::project(server, pendingFrom(R"([{"verb": "task.complete", "args": {"task_id": "K"}, "ts": 9}])"), {},
            {}, {}, {}, [] { return kNow; });
    // The original stays under K and the completed copy lies under B. The count is asserted first
    // because at throws for a key that isn't there.
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed.at("K"), server.at("K"));
    EXPECT_TRUE(completed.at("B").completed);
}

// Many tasks, each named by several steps among the steps of the others, new ones created between
// the ids already there: every step lands on the task it names.
TEST(OverlayTest, EachOfManyTasksTakesItsOwnSteps) {
    // Gives 600 steps on 300 tasks: a patch and a create for each i going up, then two patches for
    // each i going down.
    constexpr int kTasks = 150;
    const auto id = [](const char* prefix, int i) { return prefix + std::to_string(i); };
    std::string server = "[";
    for (int i = 0; i < kTasks; ++i) server += (i ? ", " : "") + std::string(R"({"id": ")") + id("t", i) + "\"}";
    server += "]";
    std::string pending = "[";
    // The text starts as "[", so a comma goes in only from the second step on.
    const auto add = [&](const std::string& step) { pending += (pending.size() > 1 ? ", " : "") + step; };
    const auto patch = [&](const std::string& task, const std::string& title, int ts) {
        add(R"({"verb": "task.patch", "args": {"task_id": ")" + task + R"(", "fields": {"title": ")" + title +
            R"("}}, "ts": )" + std::to_string(ts) + "}");
    };
    // Patching t<i> and creating t<i>x take turns, so documents are added between steps on
    // existing ones. Each new task hangs below the next old one, with t149x under t0 by the
    // modulo.
    for (int i = 0; i < kTasks; ++i) {
        patch(id("t", i), id("first ", i), 1);
        // "t<i>x" sorts right after "t<i>" and before "t<i+1>".
        add(R"({"verb": "task.create", "args": {"task": {"id": ")" + id("t", i) + R"(x", "parent_id": ")" +
            id("t", (i + 1) % kTasks) + R"(", "title": "made"}}, "ts": 2})");
    }
    // Going down makes the order of the second patches differ from that of the first, so the steps
    // of one task lie at uneven distances: t149 is named again soon, t0 only near the end. The
    // timestamps rise with the passes, from 1 to 4.
    for (int i = kTasks - 1; i >= 0; --i) {
        patch(id("t", i), id("second ", i), 3);
        patch(id("t", i) + "x", id("made ", i), 4);
    }
    pending += "]";
    const auto projected = Overlay::project(tasksFrom(server), pendingFrom(pending), {}, {}, {}, {});
    ASSERT_EQ(projected.size(), 2u * kTasks);
    for (int i = 0; i < kTasks; ++i) {
        const TaskDoc& old = projected.at(id("t", i));
        EXPECT_EQ(old.title, id("second ", i));
        EXPECT_EQ(old.updated_at, 3);
        const TaskDoc& made = projected.at(id("t", i) + "x");
        EXPECT_EQ(made.id, id("t", i) + "x");
        EXPECT_EQ(made.title, id("made ", i));
        EXPECT_EQ(made.parent_id, id("t", (i + 1) % kTasks));
        EXPECT_EQ(made.updated_at, 4);
    }
    for (const auto& [key, doc] : projected) EXPECT_EQ(key, doc.id);
}

// Builds a chain of 23 snoozed tasks, n0 at the top and n22 at the bottom, and starts an agent on
// the lowest. The wake spreads upwards but must stop short of the top, so n1 and n0 stay snoozed.
// A fixed limit also ends the walk where parents form a loop.
TEST(OverlayTest, AncestorWalkStopsAfterTwenty) {
    std::string json = "[";
    for (int i = 0; i <= 22; ++i) {
        json += R"({"id": "n)" + std::to_string(i) + R"(", "mode": "snoozed")";
        if (i > 0) json += R"(, "parent_id": "n)" + std::to_string(i - 1) + "\"";
        json += i < 22 ? "}," : "}]";
    }
    const auto projected = Overlay::project(tasksFrom(json),
        pendingFrom(R"([{"verb": "agent.start", "args": {"task_id": "n22"}, "ts": 5}])"), {}, {}, {}, {});
    for (int i = 0; i <= 22; ++i) {
        // n22 is the task itself; n21 down to n2 are its 20 nearest ancestors.
        const bool woken = i >= 2;
        EXPECT_EQ(projected.at("n" + std::to_string(i)).mode, woken ? "active" : "snoozed") << i;
    }
}

// R has A and B below it and A1 one level further down; L1 and L2 are each other's parent and S is
// its own. The walk must end on these loops and must not report the task it began with.
TEST(OverlayTest, DescendantsLevelByLevelAndEachOnce) {
    const auto tasks = tasksFrom(R"([{"id": "R"}, {"id": "A", "parent_id": "R"}, {"id": "B", "parent_id": "R"},
        {"id": "A1", "parent_id": "A"}, {"id": "L1", "parent_id": "L2"}, {"id": "L2", "parent_id": "L1"},
        {"id": "S", "parent_id": "S"}])");
    std::vector<std::string> ids;
    for (const auto& d : Overlay::descendants(tasks, "R")) ids.push_back(d.id);
    // Asserted before the index below is read. A1 comes last because both tasks of the level above
    // precede it; the order of A and B is left open.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], "A1");
    ids.clear();
    for (const auto& d : Overlay::descendants(tasks, "L1")) ids.push_back(d.id);
    // L2 has L1 as its child, but that is where the walk began, so it ends there.
    EXPECT_EQ(ids, std::vector<std::string>{"L2"});
    EXPECT_TRUE(Overlay::descendants(tasks, "S").empty());
}

// Deep enough that recursion can't pass unnoticed: 256 KiB over 100,000 levels leaves fewer than
// three bytes a level.
constexpr int kChain = 100'000;

// Runs the projection of a hostile forest on a thread with a 256 KiB stack.
void* projectHostile(void* out) {
    // A and B are each other's parent and S is its own, so a walk that simply follows the links
    // until they run out would never end here.
    std::string json =
        R"([{"id": "A", "parent_id": "B", "mode": "snoozed"}, {"id": "B", "parent_id": "A", "mode": "snoozed"},
        {"id": "S", "parent_id": "S", "completed": true}])";
    auto server = tasksFrom(json);
    TaskDoc link = testsupport::taskFrom({{"id", "c"}});
    link.parent_id.reset();
    for (int i = 0; i < kChain; ++i) {
        link.id = "c" + std::to_string(i);
        server.emplace(link.id, link);
        // Set after the link is stored, so it serves the next one: c0 has no parent, c1 hangs
        // below c0, and so on to c99999.
        link.parent_id = link.id;
    }
    const std::string last = "c" + std::to_string(kChain - 1);
    // Besides walking the loops, the steps carry values of the wrong kind or beyond the integer
    // range, such as a number for tz and parent_id, a text for pinned and 1e300 for the time of a
    // wake. The order matters for the checks: c0 is completed before c1 is moved away, so the
    // completion at 9 still reaches the whole chain.
    std::string list = R"([
        {"verb": "agent.start", "args": {"task_id": "A"}, "ts": 5},
        {"verb": "agent.message", "args": {"task_id": "S"}, "ts": 5},
        {"verb": "task.complete", "args": {"task_id": "A"}, "ts": 6},
        {"verb": "task.mode", "args": {"task_id": "B", "mode": "done"}, "ts": 7},
        {"verb": "agent.start", "args": {"task_id": "LAST"}, "ts": 8},
        {"verb": "task.complete", "args": {"task_id": "c0", "tz": 1e300}, "ts": 9},
        {"verb": "task.read", "args": {"task_id": "c0", "through": -1e300}, "ts": 9},
        {"verb": "wake.add", "args": {"task_id": "c5", "wake": {"id": "w", "at": 1e300}}, "ts": 9},
        {"verb": "task.move", "args": {"task_id": "c1", "parent_id": 1e300, "after_id": []}, "ts": 9},
        {"verb": "task.pin", "args": {"task_id": "c2", "pinned": "yes"}, "ts": 9},
        {"verb": "task.delete", "args": {"task_id": "A"}, "ts": 10}])";
    // The placeholder occurs once and is four characters long, so only the task id of the second
    // agent.start is replaced, by c99999.
    list.replace(list.find("LAST"), 4, last);
    const auto pending = pendingFrom(list);
    // S has a send time of 10^18 and the last link has none. The held deletion starts at c1, so it
    // must reach the links below and leave c0 alone.
    auto* result = static_cast<Overlay::TaskMap*>(out);
    *result =
        Overlay::project(server, pending, {"S", last}, {{"S", 1'000'000'000'000'000'000}}, {{"c1", 11}}, {{"c0", 1}});
    return nullptr;
}

TEST(OverlayTest, HostileForestsEndOnASmallStack) {
    Overlay::TaskMap result;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // Must end the test on failure, since there would be no thread to join.
    ASSERT_EQ(pthread_create(&thread, &attr, projectHostile, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The chain plus A, B and S: the malformed steps add no task.
    ASSERT_EQ(result.size(), kChain + 3u);
    EXPECT_EQ(result.at("A").deleted_at, 10);
    // The deletion names A only; B is reached as its child, in spite of the loop.
    EXPECT_EQ(result.at("B").deleted_at, 10);
    // Completed with the whole chain, then reopened by the send step.
    const TaskDoc& last = result.at("c" + std::to_string(kChain - 1));
    EXPECT_FALSE(last.completed);
    EXPECT_EQ(last.agent_state, AgentState::queued);
    // The link just above was not sent, so it keeps the completion that began at c0.
    EXPECT_EQ(result.at("c" + std::to_string(kChain - 2)).completed_at, 9);
    // A deletion runs downwards only: c0 is untouched, while c50000 gets the time held for c1 from
    // 49,999 levels above.
    EXPECT_EQ(result.at("c0").deleted_at, std::nullopt);
    EXPECT_EQ(result.at("c" + std::to_string(kChain / 2)).deleted_at, 11);
    EXPECT_FALSE(result.at("c2").pinned);
    // A number isn't taken as a parent id: c1 ends at the top level and doesn't stay below c0.
    EXPECT_EQ(result.at("c1").parent_id, std::optional<std::string>{});
}

}  // namespace
}  // namespace quillmere::core
