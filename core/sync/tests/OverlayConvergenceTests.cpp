// Model-based convergence of the overlay: random schedules interleave local intents queued in a real
// outbox, a reference server (a model of the board of its own) that applies the batches it receives
// and makes edits of its own, verdicts of every kind, failed deliveries and snapshot deliveries. At the
// end the overlay's projection of a queue of unsent intents must equal what the model makes of them.
#include "core/sync/Overlay.h"

#include "core/sync/tests/OverlayTestSupport.h"
#include "core/sync/tests/ReferenceBoard.h"
#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <unistd.h>

namespace quillmere::core {
namespace {

using testsupport::runToEnd;

// Applies what it accepts on its own model of the board, and answers every kind of verdict. A stop
// counts as accepted when superseded, so a stop it does not show reaching the stop's intent time is
// refused as invalid instead.
class ReferenceServer {
public:
    testsupport::ReferenceBoard board;
    // Another name for the board's own map, so serverEdit changes the same tasks that board.apply
    // works on. Copying a server would leave the copy's docs bound to the original's board.
    Overlay::TaskMap& docs = board.docs;
    // Not owned, and null until the test sets it, which must happen before the first pick. The
    // schedule and the server's verdicts draw from this one generator, so a seed fixes both, and
    // an added or dropped draw changes everything after it.
    std::mt19937* rng = nullptr;
    bool failures = true;

    // Gives one verdict per mutation, in batch order. A roll of 0 to 7 applies the mutation; 8
    // answers superseded and 9 invalid, and both leave the board alone. With failures off nothing
    // is drawn and every mutation is applied, though a stop can still end up invalid.
    std::vector<BatchResult> receive(const std::vector<Mutation>& batch) {
        // Thrown before the first mutation is applied, so a failed delivery leaves the board
        // unchanged and the same batch can be sent again.
        if (failures && pick(10) == 0) throw TransportError("reset");
        std::vector<BatchResult> out;
        for (const auto& m : batch) {
            const int roll = failures ? pick(10) : 0;
            BatchItemStatus status = roll == 8 ? BatchItemStatus::superseded
                : roll == 9                    ? BatchItemStatus::invalid
                                               : BatchItemStatus::applied;
            if (m.verb == MutationVerb::agentStop && status == BatchItemStatus::superseded)
                status = BatchItemStatus::invalid;
            if (status == BatchItemStatus::applied) {
                board.apply(m);
                // Asked after apply, because stopReached reads the intent that apply left on the
                // task.
                if (m.verb == MutationVerb::agentStop && !stopReached(m)) status = BatchItemStatus::invalid;
            }
            out.push_back(BatchResult{m.id, status, {}, {}, {}});
        }
        return out;
    }

    // Uniform over 0 to n - 1. n must be at least 1, as the distribution has no valid range below
    // that.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(*rng); }

private:
    // The stop time a task shows is stop_at when set, else the intent's own time if it is stopped,
    // else 0. For a stop with intent time 500, a stopped intent at 500 is enough, while a running
    // intent at 900 without stop_at counts as 0 and is not. The mutation must carry a string
    // task_id, since neither the lookup nor the string is checked.
    bool stopReached(const Mutation& m) const {
        const auto* id = m.args.find("task_id")->second.stringValue();
        auto it = docs.find(*id);
        if (it == docs.end() || !it->second.agent_intent) return false;
        const auto& intent = *it->second.agent_intent;
        return intent.stop_at.value_or(intent.stopped ? intent.at : 0) >= m.intent_ts;
    }
};

// Hands each batch straight to the server within the send coroutine. It keeps only a reference, so
// the server must outlive it.
class ScriptTransport : public MutationTransport {
public:
    explicit ScriptTransport(ReferenceServer& s) : server(s) { }
    Task<std::vector<BatchResult>> send(std::vector<Mutation> batch) override { co_return server.receive(batch); }
    ReferenceServer& server;
};

// Brings a board into the form the projection shows, where a stopped intent overrides whatever
// agent state the document holds. It changes its own copy, so the server's documents keep their
// state.
Overlay::TaskMap shownStopped(Overlay::TaskMap docs) {
    for (auto& [id, doc] : docs)
        if (doc.agent_intent && doc.agent_intent->stopped) doc.agent_state = AgentState::stopped;
    return docs;
}

// The parameter is the seed of one schedule. server.docs is the truth, while pending and snapshot
// are all the client side knows: onEvent fills and judges pending, deliver shrinks it and renews
// snapshot.
class OverlayConvergenceTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        // Process id and seed together keep instances that run at the same time from sharing an
        // outbox file.
        folder = std::filesystem::temp_directory_path() /
            ("qm-overlay-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        // Process ids come round again, so a folder left by an earlier run could otherwise hand
        // its queue to this one.
        std::filesystem::remove_all(folder);
    }
    void TearDown() override {
        // The outbox goes first, while the executor and sleeper it refers to still exist.
        // Cancelled sleeps may leave work on the executor, so that runs before the folder is
        // removed.
        outbox.reset();
        sleeper.cancelAll();
        executor.runPending();
        std::filesystem::remove_all(folder);
    }

    void make() {
        // Time has two separate sources here: wallMs moves only when the test adds to it, the
        // other clock only when the sleeper is advanced. The counter starts at 100000000001, so
        // the last group of each UUID has its twelve digits.
        Outbox::Services services{executor,
            [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(wallMs)); },
            [this] { return sleeper.now(); },
            [this] { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++ids); }, [] { return 0.5; },
            files};
        // Both callbacks go through the fixture, so the test can flip ready while the outbox is
        // alive and the change is seen the next time it is asked.
        outbox = std::make_unique<Outbox>(
            folder / "outbox.json", transport, clock, "device-1", [this] { return ready; },
            [this](const OutboxEvent& e) { onEvent(e); }, sleeper, services);
    }

    // Keeps pending in step with the outbox's events: additions are appended in queue order
    // without a verdict, and a verdict is later written onto the entry with the same id. Entries
    // are removed only in deliver.
    void onEvent(const OutboxEvent& e) {
        if (const auto* added = std::get_if<OutboxEvents::PendingAdded>(&e))
            pending.push_back(PendingMutation{added->mutation, std::nullopt, std::nullopt});
        if (const auto* all = std::get_if<OutboxEvents::PendingAddedAll>(&e))
            for (const auto& m : all->mutations) pending.push_back(PendingMutation{m, std::nullopt, std::nullopt});
        if (const auto* acked = std::get_if<OutboxEvents::Acked>(&e)) {
            // A verdict for an id no longer in the list changes nothing. The time comes from
            // wallMs, the clock that deliver later measures ages against.
            for (auto& p : pending)
                if (p.id() == acked->result.mutation_id) {
                    p.acked = acked->result.status;
                    p.ackAt = wallMs;
                }
        }
    }

    // May name a task that is deleted, or one whose create was refused or has not arrived, so
    // intents also hit tasks the server lacks. The fallback keeps pick from being called with 0.
    std::string anyId() {
        if (known.empty()) return "none";
        return known[server.pick(static_cast<int>(known.size()))];
    }

    // The wall clock starts on 20 April 2026, so the first day is already past and the other two
    // lie ahead.
    std::string anyDay() {
        static const char* const days[] = {"2026-04-01", "2026-06-15", "2027-01-10"};
        return days[server.pick(3)];
    }

    // Queues one random intent. The outbox reports it through onEvent, so pending has grown by the
    // time the board is next projected.
    void localIntent() {
        const std::string id = anyId();
        JSONObject args{{"task_id", id}};
        MutationVerb verb = MutationVerb::taskPatch;
        // Cases 14 to 16 have no label and fall to the default, which makes adding a link three
        // times as likely as any single case above it.
        switch (server.pick(17)) {
        case 0: {
            const std::string fresh = "n" + std::to_string(++created);
            // The new id is known before a parent is drawn, so a create can name itself as its
            // parent.
            known.push_back(fresh);
            JSONObject task{{"id", fresh}, {"title", "new"}};
            if (server.pick(2)) task["parent_id"] = anyId();
            verb = MutationVerb::taskCreate;
            // Replaces the arguments built above, because a create carries its id inside the task
            // and has no task_id.
            args = JSONObject{{"task", task}};
            break;
        }
        case 1: args["fields"] = JSONObject{{"title", "client " + std::to_string(step)}}; break;
        case 2:
            verb = MutationVerb::taskMove;
            // An explicit null moves the task to the top level, whereas leaving parent_id out, as
            // in the next case, keeps the parent. The drawn parent and after_id may be the moved
            // task itself or no sibling at all.
            args["parent_id"] = server.pick(2) ? JSONValue(anyId()) : JSONValue(nullptr);
            args["after_id"] = anyId();
            break;
        case 3:
            // A move that keeps the parent and lands before a sibling, or at the end.
            verb = MutationVerb::taskMove;
            if (server.pick(2)) args["before_id"] = anyId();
            break;
        case 4:
            verb = MutationVerb::taskComplete;
            args["today"] = "2026-05-01";
            // Otherwise the argument is absent rather than false, so the default is exercised too.
            if (server.pick(3) == 0) args["cancel_wakes"] = true;
            break;
        case 5: verb = MutationVerb::taskReopen; break;
        case 6:
            verb = MutationVerb::taskPin;
            args["pinned"] = server.pick(2) == 0;
            break;
        case 7: verb = MutationVerb::taskDelete; break;
        case 8:
            verb = server.pick(2) ? MutationVerb::agentStart : MutationVerb::agentMessage;
            args["run_id"] = "r" + std::to_string(step);
            break;
        case 9: verb = MutationVerb::agentStop; break;
        case 10:
            verb = MutationVerb::taskRead;
            args["through"] = server.pick(1000);
            break;
        case 11:
            verb = MutationVerb::taskSnooze;
            args["day"] = anyDay();
            break;
        case 12: verb = MutationVerb::taskWakeUp; break;
        case 13: {
            static const char* const modes[] = {"active", "snoozed", "done"};
            verb = MutationVerb::taskMode;
            args["mode"] = modes[server.pick(3)];
            break;
        }
        case 14:
            verb = MutationVerb::wakeRemove;
            args["all"] = true;
            break;
        default:
            verb = MutationVerb::linkAdd;
            // With just three link ids, later adds often repeat one the task already has.
            args["link"] = JSONObject{
                {"id", "l" + std::to_string(server.pick(3))}, {"url", "https://x.test/"}, {"kind", "reference"}};
            break;
        }
        runToEnd(executor, outbox->enqueue(verb, std::move(args)));
    }

    // Changes the server's board directly, without a mutation, so the client learns of it only
    // through the next snapshot. Nothing happens when the drawn id is not on the server.
    void serverEdit() {
        auto it = server.docs.find(anyId());
        if (it == server.docs.end()) return;
        TaskDoc& doc = it->second;
        switch (server.pick(3)) {
        case 0: doc.title = "server " + std::to_string(step); break;
        case 1:
            doc.completed = !doc.completed;
            // Flag and time change together, so a completion time is present exactly when the task
            // is completed.
            doc.completed_at = doc.completed ? std::optional<std::int64_t>(wallMs) : std::nullopt;
            break;
        default:
            // Stopped at wallMs, which also satisfies a waiting stop whose intent time is no later
            // than that.
            doc.agent_intent = AgentIntent{"s", wallMs, true, wallMs};
            doc.agent_state = AgentState::stopped;
            break;
        }
        doc.updated_at = wallMs;
    }

    // Plays the arrival of a full snapshot: judged entries the snapshot now covers are retired,
    // then those whose verdict is at least idle milliseconds old are swept, with idle as the limit
    // for both groups of verbs.
    void deliver(std::int64_t idle) {
        // The copy keeps the verdicts of entries that are about to leave, which the check below
        // needs.
        const auto before = pending;
        pending = Overlay::retire(pending, wallMs, server.docs);
        pending = Overlay::sweepAcked(pending, wallMs, idle, idle, {});
        // Nothing leaves without a verdict.
        std::set<std::string> kept;
        for (const auto& p : pending) kept.insert(p.id());
        std::set<std::string> settledStops;
        for (const auto& p : before)
            if (!kept.contains(p.id())) {
                EXPECT_TRUE(p.acked) << p.id();
                if (p.verb() == MutationVerb::agentStop) settledStops.insert(p.id());
            }
        // The client tells the outbox which accepted stops the server now shows.
        if (!settledStops.empty()) runToEnd(executor, outbox->confirmStops(settledStops));
        snapshot = server.docs;
    }

    // Holds at every step, even with verdicts outstanding: each key is its document's id, and no
    // task of the snapshot disappears. A deleted task stays in the map with a deletion time.
    void checkProjection() {
        const auto shown = Overlay::project(snapshot, pending, {}, {}, {}, {});
        std::set<std::string> seen;
        for (const auto& [key, doc] : shown) {
            EXPECT_EQ(key, doc.id);
            EXPECT_TRUE(seen.insert(doc.id).second);
        }
        for (const auto& [id, doc] : snapshot) EXPECT_TRUE(shown.contains(id)) << id;
    }

    std::filesystem::path folder;
    ManualExecutor executor;
    ManualAsyncSleeper sleeper;
    testsupport::MemoryDefaults defaults;
    IntentClock clock{defaults};
    ReferenceServer server;
    // Bound to server, so it has to be declared after it; likewise clock after defaults.
    ScriptTransport transport{server};
    FileOps files;
    std::unique_ptr<Outbox> outbox;
    std::int64_t wallMs = 1'776'643'200'000;
    bool ready = true;
    int ids = 0;
    int created = 0;
    // Runs on through both phases of the test, so titles and run ids built from it do not repeat.
    int step = 0;
    // Never shrinks, even when a create is refused or a task is deleted.
    std::vector<std::string> known;
    std::vector<PendingMutation> pending;
    // The server's board as last delivered, which lags behind server.docs between deliveries.
    Overlay::TaskMap snapshot;
};

TEST_P(OverlayConvergenceTest, ConvergesToTheServerOnceDrainedAndDelivered) {
    std::mt19937 rng(GetParam());
    server.rng = &rng;
    for (int i = 0; i < 6; ++i) {
        TaskDoc doc = testsupport::taskFrom(
            {{"id", "s" + std::to_string(i)}, {"title", "seed"}, {"position", "a" + std::to_string(i)}});
        // s3, s4 and s5 go under s0, s1 and s2, giving three trees of two levels.
        if (i > 2) doc.parent_id = "s" + std::to_string(i - 3);
        if (i % 2 == 0) doc.output_at = wallMs - 600'000 + 200 * i;
        server.docs.emplace(doc.id, doc);
        known.push_back(doc.id);
    }
    snapshot = server.docs;
    make();
    runToEnd(executor, outbox->loadAndDrain());

    for (step = 0; step < 80; ++step) {
        // At least 1 ms per step, so no two steps share a wall time.
        wallMs += 1 + server.pick(500);
        switch (server.pick(5)) {
        case 0:
        case 1: localIntent(); break;
        case 2: serverEdit(); break;
        case 3: deliver(5'000); break;
        default:
            // Lets up to 40 seconds of waiting pass for the outbox while wallMs stands still.
            sleeper.advance(std::chrono::milliseconds(server.pick(40'000)));
            executor.runPending();
            break;
        }
        executor.runPending();
        checkProjection();
    }

    server.failures = false;
    // Each round triggers a drain, lets waits run out and delivers. The bound turns a queue that
    // never empties into a failure at the assertion below instead of a hang.
    for (int i = 0; i < 100 && runToEnd(executor, outbox->pendingCount()) > 0; ++i) {
        wallMs += 1000;
        runToEnd(executor, outbox->triggerDrain(std::chrono::milliseconds(0)));
        sleeper.advance(std::chrono::seconds(60));
        executor.runPending();
        deliver(1'000);
    }
    ASSERT_EQ(runToEnd(executor, outbox->pendingCount()), 0u);
    // Puts the last verdicts far beyond the sweep's limit of 1000 ms, so this delivery can clear
    // what is left.
    wallMs += 60'000;
    deliver(1'000);
    // The message is evaluated only on failure, when the list has a first entry.
    EXPECT_TRUE(pending.empty()) << pending.size() << " left, first " << pending.front().id();
    EXPECT_EQ(Overlay::project(snapshot, pending, {}, {}, {}, {}), shownStopped(server.docs));

    // A queue of intents the server has not seen: the projection over the last snapshot is what the
    // model of the board makes of them once they are delivered.
    ready = false;
    for (int i = 0; i < 30; ++i, ++step) {
        wallMs += 1 + server.pick(500);
        localIntent();
    }
    executor.runPending();
    // Equal counts show that nothing was sent while ready was false, so the prediction rests on
    // unsent intents alone.
    ASSERT_EQ(runToEnd(executor, outbox->pendingCount()), pending.size());
    const auto predicted = Overlay::project(snapshot, pending, {}, {}, {}, {});
    ready = true;
    for (int i = 0; i < 20 && runToEnd(executor, outbox->pendingCount()) > 0; ++i) {
        wallMs += 1000;
        runToEnd(executor, outbox->triggerDrain(std::chrono::milliseconds(0)));
        sleeper.advance(std::chrono::seconds(60));
        executor.runPending();
        deliver(1'000);
    }
    ASSERT_EQ(runToEnd(executor, outbox->pendingCount()), 0u);
    EXPECT_EQ(predicted, shownStopped(server.docs));
    // Names the tasks behind a mismatch in the whole-map comparison above. A task found only in
    // the prediction shows up just there.
    for (const auto& [id, doc] : server.docs) {
        const auto it = predicted.find(id);
        if (it == predicted.end()) {
            ADD_FAILURE() << id << " only on the server";
        } else if (!(it->second == doc) && !(it->second == shownStopped({{id, doc}}).at(id))) {
            ADD_FAILURE() << id << ": projected " << writeWireJSON(JSONValue::from(it->second)) << "\n  server    "
                          << writeWireJSON(JSONValue::from(doc));
        }
    }
}

// The end is exclusive, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Schedules, OverlayConvergenceTest, ::testing::Range(1u, 41u));

// Everything below a task by the parent links as they stand, each once, the task itself never.
std::set<std::string> below(const Overlay::TaskMap& docs, const std::string& root) {
    std::set<std::string> out;
    std::vector<std::string> queue{root};
    // The queue grows while it is walked, which is why it is indexed rather than iterated.
    // Insertion succeeds once per id, so a parent cycle ends: with a under b and b under a, the
    // result for a is just b.
    for (std::size_t at = 0; at < queue.size(); ++at)
        for (const auto& [id, doc] : docs)
            if (doc.parent_id == queue[at] && id != root && out.insert(id).second) queue.push_back(id);
    return out;
}

// Deep boards where steps reparent tasks, whole subtrees with them, across trees and under their own
// descendants, between creates, completes, deletes and reopens of the same subtrees: the projection,
// held deletions and held reads included, is what the model makes of the same steps one by one.
TEST(OverlayDeepBoardTest, StepsOverMovingSubtreesAgreeWithTheModel) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        Overlay::TaskMap board;
        std::vector<std::string> ids;
        std::optional<std::string> key;
        for (int i = 0; i < 60; ++i) {
            // Each key sorts after the last, so positions follow creation order.
            key = FractionalIndex::keyBetween(key, std::nullopt);
            TaskDoc doc = testsupport::taskFrom({{"id", "k" + std::to_string(i)}, {"title", "t"}, {"position", *key}});
            // Four roots, each later task under any earlier one: trees of every depth and width.
            if (i >= 4) doc.parent_id = ids[pick(ids.size())];
            if (pick(3) == 0) doc.output_at = 1'000 + static_cast<std::int64_t>(pick(500));
            ids.push_back(doc.id);
            board.emplace(doc.id, doc);
        }
        const auto any = [&] { return ids[pick(ids.size())]; };
        std::vector<PendingMutation> pending;
        for (int i = 0; i < 80; ++i) {
            Mutation m;
            m.id = "m" + std::to_string(i);
            // Intent times run from 2000 to 2079, after the output times of 1000 to 1499 and
            // before the held deletions from 3000.
            m.intent_ts = 2'000 + i;
            m.args["task_id"] = any();
            switch (pick(7)) {
            case 0: {
                ids.push_back("n" + std::to_string(i));
                JSONObject task{{"id", ids.back()}, {"title", "new"}};
                // Leaves out the last id, the task being created, so here a create never names
                // itself as parent.
                if (pick(4) != 0) task["parent_id"] = ids[pick(ids.size() - 1)];
                m.verb = MutationVerb::taskCreate;
                m.args = JSONObject{{"task", task}};
                break;
            }
            case 1:
            case 2:
                m.verb = MutationVerb::taskMove;
                // The target can be the task itself or one of its descendants, which is how moves
                // that would close a cycle arise.
                m.args["parent_id"] = pick(5) == 0 ? JSONValue(nullptr) : JSONValue(any());
                if (pick(2) == 0) m.args["after_id"] = any();
                break;
            case 3:
                m.verb = MutationVerb::taskComplete;
                m.args["today"] = "2026-05-01";
                m.args["cancel_wakes"] = pick(2) == 0;
                break;
            case 4: m.verb = MutationVerb::taskReopen; break;
            case 5: m.verb = MutationVerb::taskDelete; break;
            default:
                m.verb = MutationVerb::taskPatch;
                m.args["fields"] = JSONObject{{"title", "patched " + std::to_string(i)}};
                break;
            }
            pending.push_back(PendingMutation{m, std::nullopt, std::nullopt});
        }
        Overlay::TimeMap held;
        Overlay::TimeMap heldReads;
        for (int i = 0; i < 4; ++i) {
            // A repeated id keeps its first time, so there may be fewer than four entries.
            held.emplace(any(), 3'000 + i);
            heldReads.emplace(any(), 1'000 + static_cast<std::int64_t>(pick(600)));
        }

        testsupport::ReferenceBoard model;
        model.docs = board;
        for (const auto& p : pending) model.apply(p.mutation);
        // A held deletion marks a task not yet deleted and all below it; a held read raises the read
        // mark to the output time, or to the held time when that comes first.
        for (const auto& [id, at] : held) {
            auto it = model.docs.find(id);
            if (it == model.docs.end() || it->second.deleted_at) continue;
            it->second.deleted_at = at;
            // Also overwrites the time of tasks below that were already deleted.
            for (const auto& under : below(model.docs, id)) model.docs.at(under).deleted_at = at;
        }
        for (const auto& [id, at] : heldReads) {
            auto it = model.docs.find(id);
            if (it == model.docs.end()) continue;
            // With output at 1200, a held time of 1050 gives 1050 and one of 1500 gives 1200. A
            // task without output gives 0 and gets no mark, and an existing mark is never lowered.
            const std::int64_t v = std::min(it->second.output_at.value_or(0), at);
            if (v >= 1 && (!it->second.read_output_at || *it->second.read_output_at < v)) it->second.read_output_at = v;
        }

        const auto shown = Overlay::project(board, pending, {}, {}, held, heldReads);
        // Equal sizes plus a lookup of every model task rule out extra tasks as well as lost ones.
        ASSERT_EQ(shown.size(), model.docs.size());
        for (const auto& [id, doc] : model.docs) {
            const auto it = shown.find(id);
            ASSERT_NE(it, shown.end()) << id;
            EXPECT_EQ(it->second, doc) << id << ": projected " << writeWireJSON(JSONValue::from(it->second))
                                       << "\n  model     " << writeWireJSON(JSONValue::from(doc));
        }
    }
}

}  // namespace
}  // namespace quillmere::core
