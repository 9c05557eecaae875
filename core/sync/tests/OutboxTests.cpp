// The outbox: journal format, numbering, deferred creates, events, verdicts, back-off and the
// failures of the journal write.
#include "core/sync/Outbox.h"
#include "core/sync/DurableFile.h"

#include "core/documents/SecureRandom.h"
#include "core/documents/WireCoding.h"
#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <future>
#include <numeric>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace quillmere::core {
namespace {

using namespace std::chrono_literals;
using testsupport::MemoryDefaults;
using testsupport::RecordingFiles;
using testsupport::runToEnd;
using testsupport::ScriptedTransport;
using testsupport::slurp;

// Writes a file before any outbox exists, so it makes the missing parent folders itself. The
// stream is a temporary that closes at the end of the statement, so the bytes can be read by the
// very next line of a test.
void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The fixed reason and toast texts are markers. A verdict that is passed on as it came still
// carries "why", while one the outbox rebuilds, as for an accepted stop, shows up without them.
BatchResult verdict(const std::string& id, BatchItemStatus status, std::optional<JSONObject> detail = std::nullopt) {
    return BatchResult{id, status, std::string("why"), std::string("toast"), std::move(detail)};
}

// The manual executor and manual sleeper make every step run on the test's own thread, and only
// when a test calls runToEnd, runPending or pass. That is what lets tests stop between a queued
// entry, its journal write and its send.
class OutboxTest : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs apart, and removing the folder clears
    // leftovers of an earlier run that had the same id. The journal sits two folders below one
    // that does not exist yet, so the first write has to create the whole path.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
            ("qm-outbox-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        journal = folder / "deep" / "queue" / "outbox.json";
    }
    // The order matters. The outbox goes first, then the sleeps still waiting are cancelled, and
    // only then does the executor run, so the woken coroutines finish while the fixture's members
    // are still alive and before the folder is removed.
    void TearDown() override {
        outbox.reset();
        sleeper.cancelAll();
        executor.runPending();
        std::filesystem::remove_all(folder);
    }

    // Builds an outbox over the fixture's journal, transport and clock, so calling it again stands
    // for a restart. The new outbox is constructed before the assignment destroys the old one,
    // which is why tests that restart have outbox reset first.
    Outbox& make() {
        // These callbacks read the fixture's fields when they are called, not when the outbox is
        // made. A test can therefore change wallMs, unit or ready at any time. Adding the counter
        // to 100000000000 keeps the last group at twelve digits: the first id ends in
        // 100000000001.
        Outbox::Services services{executor,
            [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(wallMs)); },
            [this] { return sleeper.now(); },
            [this] { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++ids); },
            [this] { return unit; }, files};
        outbox = std::make_unique<Outbox>(
            journal, transport, clock, "device-1", [this] { return ready; },
            [this](const OutboxEvent& e) {
                // The event is recorded before onEvent runs. A listener that destroys the outbox
                // therefore still leaves the event that triggered it in the list.
                events.push_back(e);
                if (onEvent) onEvent(e);
            },
            sleeper, services);
        return *outbox;
    }

    // Drives the executor until the enqueue has its answer and lets the exception of a failed
    // write through to the caller. While ready is true the drain can run in the same call, so
    // tests that want to look at queued entries set ready to false first.
    Mutation enqueue(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intent = std::nullopt) {
        return runToEnd(executor, outbox->enqueue(verb, std::move(args), intent));
    }
    std::size_t pending() { return runToEnd(executor, outbox->pendingCount()); }
    // Lets time pass on the sleeper and runs what became due.
    void pass(std::chrono::milliseconds by) {
        // Advancing only makes the sleeps due. The code behind them continues on the executor, so
        // without the second step nothing would be seen to happen.
        sleeper.advance(by);
        executor.runPending();
    }
    // Picks one alternative out of the recorded variants and keeps the order of arrival, so tests
    // can compare by index.
    template <class E> std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& e : events)
            if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }

    std::filesystem::path folder, journal;
    ManualExecutor executor;
    ManualAsyncSleeper sleeper;
    MemoryDefaults defaults;
    IntentClock clock{defaults};
    ScriptedTransport transport;
    RecordingFiles files;
    // The wall clock stands still unless a test moves it, so a mutation queued without an intent
    // of its own gets a known time.
    std::int64_t wallMs = 1'700'000'000'000;
    // Takes the place of the random number in the back-off. It lies in the range from 0 up to but
    // not including 1, and 0.5 gives half of the longest wait.
    double unit = 0.5;
    // While false, a pass sends nothing, which leaves the entries in the journal for a test to
    // examine.
    bool ready = true;
    int ids = 0;
    std::vector<OutboxEvent> events;
    std::function<void(const OutboxEvent&)> onEvent;
    // Declared last so that it is destroyed first: it holds references to the executor, sleeper,
    // clock, transport and files above.
    std::unique_ptr<Outbox> outbox;
};

TEST_F(OutboxTest, TheFirstMutationsAreNumberedFromOneAndTheWriteMakesTheFoldersPrivately) {
    make();
    ready = false;
    const auto first = enqueue(MutationVerb::taskPatch, {{"task_id", "t1"}});
    const auto second = enqueue(MutationVerb::taskPatch, {{"task_id", "t2"}});
    EXPECT_EQ(first.seq, 1);
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(first.device_id, "device-1");
    EXPECT_EQ(first.intent_ts, wallMs);
    EXPECT_NE(first.id, second.id);

    struct stat st { };
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    // The journal holds mutation arguments, so only the owner may read the file or enter its
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(journal.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto stored = wire::decode<OutboxJournal>(slurp(journal));
    // The journal stores the next free number, not the last one used: two entries took 1 and 2, so
    // 3 is next.
    EXPECT_EQ(stored.next_seq, 3);
    EXPECT_EQ(stored.entries, (std::vector<Mutation>{first, second}));
    // The list is optional and is absent as long as no stop has been accepted.
    EXPECT_FALSE(stored.appliedStops);
    EXPECT_EQ(eventsOf<OutboxEvents::PendingAdded>().size(), 2u);
}

TEST_F(OutboxTest, TheJournalIsServedInSeqOrderAndABadEntryCostsOnlyItself) {
    // The entries are out of order (7, 9, 3), the one with seq 9 has a verb that cannot be
    // decoded, and next_seq is 4, below two of the stored numbers. The additional key "other" must
    // not make the whole file unreadable.
    spit(journal,
        R"({"entries":[)"
        R"({"args":{},"device_id":"d","id":"b","intent_ts":2,"seq":7,"verb":"task.patch"},)"
        R"({"args":{},"device_id":"d","id":"x","intent_ts":2,"seq":9,"verb":"task.future_verb"},)"
        R"({"args":{},"device_id":"d","id":"a","intent_ts":1,"seq":3,"verb":"task.read"}],)"
        R"("next_seq":4,"other":true})");
    make();
    runToEnd(executor, outbox->loadAndDrain());
    const auto added = eventsOf<OutboxEvents::PendingAdded>();
    // Only the entries with seq 3 and 7 survive, and they are announced in that order although the
    // file lists 7 first.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].mutation.id, "a");
    EXPECT_EQ(added[1].mutation.id, "b");
    // The stored next_seq was below a loaded seq; a new mutation must not reuse it.
    ready = false;
    // The next number is one above the highest entry that was kept: 7 + 1 = 8. The dropped entry's
    // 9 does not count, and neither does the stored 4.
    EXPECT_EQ(enqueue(MutationVerb::taskTouch, {}).seq, 8);
    // What the dropped entry said is kept beside the journal.
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(journal.parent_path()))
        if (e.path().filename().string().find("unreadable") != std::string::npos)
            kept = slurp(e.path()).find("task.future_verb") != std::string::npos;
    EXPECT_TRUE(kept);
}

TEST_F(OutboxTest, AGarbageJournalIsMovedAsideAndTheQueueStartsEmpty) {
    const std::string garbage = "{\"next_seq\": \"many\", garbage";
    spit(journal, garbage);
    make();
    // Asking for the count is enough to make the outbox load its journal, so no drain is needed to
    // trigger the move.
    EXPECT_EQ(pending(), 0u);
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(journal.parent_path()))
        if (e.path() != journal) aside.push_back(e.path());
    // Exactly one copy, with the original bytes and private permissions, so nothing the user
    // queued is lost or exposed by the recovery.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), garbage);
    struct stat st { };
    ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ready = false;
    // Nothing could be read from the old file, not even its next_seq, so numbering starts again at
    // 1 in a new journal.
    EXPECT_EQ(enqueue(MutationVerb::taskTouch, {}).seq, 1);
    EXPECT_EQ(wire::decode<OutboxJournal>(slurp(journal)).entries.size(), 1u);
}

TEST_F(OutboxTest, DeferredCreatesAreQueuedBeforeTheFirstChangeThatNamesTheTask) {
    struct Case {
        const char* name;
        JSONObject args;
        bool unregisterFirst;
        bool createsTask;
    };
    // Only a text equal to the registered id counts as naming the task. A number under task_id or
    // missing args leave the registration alone, and a registration taken back beforehand has no
    // effect.
    const std::vector<Case> cases{
        {"names the task", {{"task_id", "lazy"}, {"title", "New"}}, false, true},
        {"task id as a number", {{"task_id", 5}}, false, false},
        {"empty args", {}, false, false},
        {"unregistered before", {{"task_id", "lazy"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        events.clear();
        make();
        ready = false;
        // Registering queues nothing by itself. It only remembers title and home until a change
        // names the task.
        runToEnd(executor, outbox->registerLazy("lazy", "Plan", "home"));
        if (c.unregisterFirst) runToEnd(executor, outbox->unregisterLazy("lazy"));
        const auto patch = enqueue(MutationVerb::taskPatch, c.args, 42);
        EXPECT_EQ(patch.verb, MutationVerb::taskPatch);
        EXPECT_EQ(runToEnd(executor, outbox->isCreatePending("lazy")), c.createsTask);
        if (c.createsTask) {
            // The create and the change are announced together in one event, with the create
            // first. Its number is one lower, so the service sees the task before the change to
            // it.
            const auto all = eventsOf<OutboxEvents::PendingAddedAll>();
            ASSERT_EQ(all.size(), 1u);
            ASSERT_EQ(all[0].mutations.size(), 2u);
            const auto& create = all[0].mutations[0];
            EXPECT_EQ(create.verb, MutationVerb::taskCreate);
            EXPECT_EQ(create.seq + 1, all[0].mutations[1].seq);
            // The create takes over the intent time of the change that caused it, here 42, rather
            // than the wall clock.
            EXPECT_EQ(create.intent_ts, 42);
            EXPECT_EQ(all[0].mutations[1].intent_ts, 42);
            // The arguments are built from the registration alone, so the patch's "New" does not
            // replace the title "Plan". A missing parent is written as an explicit null.
            EXPECT_EQ(writeWireJSON(JSONValue(create.args)),
                R"({"task":{"home":"home","id":"lazy","parent_id":null,"title":"Plan"}})");
            // A second change of the same task queues no second create.
            enqueue(MutationVerb::taskPatch, {{"task_id", "lazy"}});
            // One create and two patches: the registration was used up by the first patch.
            EXPECT_EQ(pending(), 3u);
        } else {
            EXPECT_TRUE(eventsOf<OutboxEvents::PendingAddedAll>().empty());
            EXPECT_EQ(pending(), 1u);
        }
        outbox.reset();
    }
}

TEST_F(OutboxTest, ADirectCreateLeavesTheRegistrationForLater) {
    make();
    ready = false;
    runToEnd(executor, outbox->registerLazy("lazy", "Plan", "home"));
    enqueue(MutationVerb::taskCreate, {{"task_id", "lazy"}, {"task", JSONObject{{"id", "lazy"}}}});
    enqueue(MutationVerb::taskPatch, {{"task_id", "lazy"}});
    // The direct create does not use up the registration, so the patch still brings its deferred
    // create along: direct create, deferred create and patch make three.
    EXPECT_EQ(pending(), 3u);
}

TEST_F(OutboxTest, WaitUntilCreatedTimesOutOnTheClockAndSeesTheCreateLeave) {
    make();
    ready = false;
    enqueue(MutationVerb::taskCreate, {{"task", JSONObject{{"id", "t"}}}});
    // No create is queued for "other", so there is nothing to wait for and the answer is true even
    // with no time allowed. For "t" the create is still queued, so the same zero wait gives false.
    EXPECT_TRUE(runToEnd(executor, outbox->waitUntilCreated("other", 0ms)));
    EXPECT_FALSE(runToEnd(executor, outbox->waitUntilCreated("t", 0ms)));

    std::optional<bool> answer;
    // The lambda captures nothing and gets the outbox and the result as parameters, because these
    // live in the coroutine's frame. Captures would belong to the temporary closure, which is gone
    // at the end of the statement while the coroutine is still waiting.
    spawn([](Outbox& o, std::optional<bool>& out) -> Task<void> { out = co_await o.waitUntilCreated("t", 1s); }(
                                                      *outbox, answer));
    executor.runPending();
    // Twelve steps of 100 ms cover the one-second limit with a little to spare, and the bound
    // keeps a wait that does not end from hanging the test.
    for (int i = 0; i < 12 && !answer; ++i) pass(100ms);
    EXPECT_EQ(answer, false);

    ready = true;
    answer.reset();
    spawn([](Outbox& o, std::optional<bool>& out) -> Task<void> { out = co_await o.waitUntilCreated("t", 1s); }(
                                                      *outbox, answer));
    executor.runPending();
    // Now the create can be sent, and its verdict removes it from the queue. The waiter sees that
    // within the first 100 ms, far inside its one second.
    pass(100ms);
    EXPECT_EQ(answer, true);
}

TEST_F(OutboxTest, ThirtyAnsweredMutationsGoAsTwentyFiveThenFiveInOnePass) {
    make();
    ready = false;
    std::vector<std::pair<MutationVerb, JSONObject>> pairs(30, {MutationVerb::taskTouch, JSONObject{}});
    runToEnd(executor, outbox->enqueueAll(pairs));
    ready = true;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    // A batch holds at most 25 mutations, so 30 go as 25 and 5. Neither needs another trigger,
    // because the pass goes on while answered batches leave entries in the queue.
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(transport.sent[0].size(), 25u);
    EXPECT_EQ(transport.sent[1].size(), 5u);
    EXPECT_EQ(outbox->attempts(), 0);
    // All 30 entries have left, but next_seq stays at 31: numbers are not handed out again once
    // the queue is empty.
    EXPECT_EQ(slurp(journal), R"({"entries":[],"next_seq":31})");
    EXPECT_EQ(eventsOf<OutboxEvents::Acked>().size(), 30u);
    // Success is announced once per batch, while Acked comes once per mutation.
    EXPECT_EQ(eventsOf<OutboxEvents::TransportSuccess>().size(), 2u);
}

TEST_F(OutboxTest, AMutationQueuedDuringASendJoinsTheNextBatchOfThePass) {
    make();
    // The transport keeps its answer back, so the second mutation is queued while the first batch
    // is still out.
    transport.hold = true;
    enqueue(MutationVerb::taskTouch, {{"task_id", "a"}});
    ASSERT_TRUE(transport.holding());
    enqueue(MutationVerb::taskTouch, {{"task_id", "b"}});
    transport.release();
    executor.runPending();
    ASSERT_EQ(transport.sent.size(), 2u);
    // The second batch holds only the new mutation. The first is answered and gone by then, so it
    // is not sent twice.
    EXPECT_EQ(transport.sent[1].size(), 1u);
    EXPECT_EQ(transport.sent[1][0].seq, 2);
    EXPECT_EQ(pending(), 0u);
}

// Durable writes (renames over the journal) the file seam has seen.
std::size_t renames(const RecordingFiles& files) {
    // A rename that was told to fail is counted as well, so this gives the number of attempted
    // journal writes.
    return static_cast<std::size_t>(std::count(files.calls.begin(), files.calls.end(), "rename"));
}

TEST_F(OutboxTest, EnqueuesThatArriveTogetherShareOneDurableWriteAndEachWaitsForIt) {
    make();
    ready = false;
    enqueue(MutationVerb::taskTouch, {{"task_id", "first"}});
    // Taken after the first enqueue has been written, so that write does not count towards the
    // shared one.
    const std::size_t before = renames(files);
    std::vector<std::optional<Mutation>> answered(3);
    std::vector<std::size_t> journaledWhenAnswered(3);
    for (std::size_t i = 0; i < answered.size(); ++i) {
        spawn([](Outbox& box, std::optional<Mutation>& out, std::size_t& journaled,
                  std::filesystem::path path) -> Task<void> {
            JSONObject args{{"task_id", JSONValue("t")}};
            out = co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
            // Read inside the coroutine straight after the enqueue answers, so the count is what
            // the file held at the moment the caller was told. Reading it after runPending would
            // not show an answer given too early.
            journaled = wire::decode<OutboxJournal>(slurp(path)).entries.size();
        }(*outbox, answered[i], journaledWhenAnswered[i], journal));
    }
    spawn([](Outbox& box, std::optional<Mutation>& out, std::size_t& journaled,
              std::filesystem::path path) -> Task<void> {
        // The fourth caller queues two entries in one call. It shares the first result slot,
        // because the test needs only the last answer and count written there.
        std::vector<std::pair<MutationVerb, JSONObject>> pairs(2, {MutationVerb::taskTouch, JSONObject{}});
        auto all = co_await box.enqueueAll(std::move(pairs));
        out = all.back();
        journaled = wire::decode<OutboxJournal>(slurp(path)).entries.size();
    }(*outbox, answered[0], journaledWhenAnswered[0], journal));
    executor.runPending();
    // One write for the four calls, and none of them answered before it held all six entries.
    EXPECT_EQ(renames(files) - before, 1u);
    for (std::size_t i = 0; i < answered.size(); ++i) {
        ASSERT_TRUE(answered[i].has_value()) << i;
        // One entry from the first enqueue, three from the single calls and two from enqueueAll
        // make six.
        EXPECT_EQ(journaledWhenAnswered[i], 6u) << i;
    }
    EXPECT_EQ(wire::decode<OutboxJournal>(slurp(journal)).next_seq, 7);
}

TEST_F(OutboxTest, AFailedSharedWriteFailsEveryEnqueueItHeld) {
    make();
    ready = false;
    files.failStep = "rename";
    files.failErrno = ENOSPC;
    // One slot for each caller, filled from its completion callback. A null pointer there would
    // mean that the enqueue succeeded.
    std::vector<std::exception_ptr> errors(3);
    std::size_t finished = 0;
    for (auto& error : errors) {
        spawn(
            [](Outbox& box) -> Task<void> {
                JSONObject args{{"task_id", JSONValue("t")}};
                co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
            }(*outbox),
            [&error, &finished](std::exception_ptr e) {
                error = e;
                ++finished;
            });
    }
    executor.runPending();
    EXPECT_EQ(finished, 3u);
    // One attempt served all three callers. The failure is handed to each of them rather than the
    // write being tried again per caller.
    EXPECT_EQ(renames(files), 1u);
    for (const auto& error : errors) {
        // Stops the test before the rethrow, since rethrowing a null exception_ptr is undefined
        // behaviour.
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
    }
    // Each is still announced and kept in memory, as a single failed enqueue is.
    EXPECT_EQ(eventsOf<OutboxEvents::PendingAdded>().size(), 3u);
    // The caller gets an error, yet the mutations stay queued, so a later write that succeeds can
    // still store them.
    EXPECT_EQ(pending(), 3u);
}

TEST_F(OutboxTest, AnOutboxGoneBeforeTheWriteFailsTheEnqueueWithoutTouchingIt) {
    make();
    ready = false;
    std::exception_ptr error;
    bool finished = false;
    spawn(
        [](Outbox& box) -> Task<void> {
            JSONObject args{{"task_id", JSONValue("t")}};
            co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
        }(*outbox),
        [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
    // Runs after the enqueue queued its entry and before its write.
    executor.post([this] { outbox.reset(); });
    executor.runPending();
    // The waiting caller must be woken with an error. If it were merely dropped, its coroutine
    // would hang for good.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(error);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A mutation goes out only once the journal holds it: one the service applied while this computer
// lost it in a crash would leave its number free to be given to the next one.
TEST_F(OutboxTest, NoMutationIsSentBeforeTheJournalHoldsIt) {
    make();
    std::vector<std::string> sentUnstored;
    // The answer function runs at the moment of the send, so reading the journal from here shows
    // exactly what was on disk when the batch went out.
    transport.answer = [&](const std::vector<Mutation>& batch) {
        const std::string bytes = slurp(journal);
        // Empty bytes are taken as an empty journal, so a batch sent before the first write is
        // recorded below as unstored instead of failing in the decoder.
        const auto stored = bytes.empty() ? OutboxJournal{} : wire::decode<OutboxJournal>(bytes);
        std::vector<BatchResult> out;
        for (const auto& m : batch) {
            // Compared by id only, because the question is whether the mutation is stored at all.
            if (std::none_of(
                    stored.entries.begin(), stored.entries.end(), [&](const Mutation& s) { return s.id == m.id; }))
                sentUnstored.push_back(m.id);
            out.push_back(BatchResult{m.id, BatchItemStatus::applied, {}, {}, {}});
        }
        return out;
    };
    // The drain is already waiting on the executor when the enqueue queues its entry, so it runs
    // before the enqueue's shared write; a second enqueue arrives while the first batch is out.
    spawn(outbox->triggerDrain(0ms));
    spawn([](Outbox& box) -> Task<void> {
        JSONObject args{{"task_id", JSONValue("a")}};
        co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
    }(*outbox));
    // Set before the executor runs, so the first batch is caught in flight and the second enqueue
    // falls into the middle of the pass.
    transport.hold = true;
    executor.runPending();
    ASSERT_TRUE(transport.holding());
    spawn([](Outbox& box) -> Task<void> {
        JSONObject args{{"task_id", JSONValue("b")}};
        co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
    }(*outbox));
    transport.release();
    executor.runPending();
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_TRUE(sentUnstored.empty()) << sentUnstored.size() << " sent before they were stored";
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(slurp(journal), R"({"entries":[],"next_seq":3})");
}

TEST_F(OutboxTest, ADrainPassWritesTheJournalOnceWhateverItsBatches) {
    make();
    ready = false;
    std::vector<std::pair<MutationVerb, JSONObject>> pairs(60, {MutationVerb::taskTouch, JSONObject{}});
    runToEnd(executor, outbox->enqueueAll(pairs));
    // Taken after enqueueAll has stored its 60 entries, so only the writes of the drain are
    // counted.
    const std::size_t before = renames(files);
    ready = true;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    // 60 mutations go as 25, 25 and 10. The single rename afterwards shows that the verdicts of
    // all three batches are saved together.
    ASSERT_EQ(transport.sent.size(), 3u);
    EXPECT_EQ(renames(files) - before, 1u);
    EXPECT_EQ(slurp(journal), R"({"entries":[],"next_seq":61})");
}

TEST(OutboxBackoffTest, TheWaitFollowsTheTable) {
    // The largest double below 1, which is the top of the random range. It shows the longest wait
    // possible for each number of attempts.
    const double top = std::nextafter(1.0, 0.0);
    struct Case {
        std::int64_t attempts;
        double unit;
        bool transport;
        std::chrono::milliseconds wait;
    };
    // The rows fit a wait of unit times a ceiling, cut to whole milliseconds. The ceiling is 2 s
    // for the first attempt, doubles with each further one and stops at 30 s. With 1 attempt and
    // 0.5 this gives 0.5 * 2000 = 1000 ms; with 5 it would be 32 s, so the cap gives 29999 ms.
    // Other failures wait at least 10 s: attempt 3 reaches only 7999 ms and is raised. The row
    // with 400 shows that the doubling must not overflow.
    const std::vector<Case> cases{
        {1, 0.0, true, 0ms},
        {1, top, true, 1999ms},
        {2, top, true, 3999ms},
        {3, top, true, 7999ms},
        {4, top, true, 15999ms},
        {5, top, true, 29999ms},
        {6, top, true, 29999ms},
        {400, top, true, 29999ms},
        {1, 0.0, false, 10s},
        {3, top, false, 10s},
        {4, 0.0, false, 10s},
        {4, top, false, 15999ms},
        {9, top, false, 29999ms},
        {1, 0.5, true, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.attempts) + " " + std::to_string(c.unit));
        EXPECT_EQ(outboxBackoff(c.attempts, c.unit, c.transport), c.wait);
    }
    // The real random source has to keep to the same half-open range. A value of 1 would reach the
    // full ceiling, which the table rules out.
    const double u = secureUnitRandom();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST_F(OutboxTest, FailedBatchesWaitAndRetryWithTheSameMutations) {
    struct Case {
        const char* name;
        bool transportError;
        std::vector<std::chrono::milliseconds> waits;
        std::size_t failureEvents;
    };
    // Six waits mean seven sends, the first and six retries, so there are seven failure events. An
    // error that is not a TransportError raises none and has the 10 s minimum: its first three
    // waits would be 1999, 3999 and 7999 ms without it.
    const std::vector<Case> cases{
        {"reset", true, {1999ms, 3999ms, 7999ms, 15999ms, 29999ms, 29999ms}, 7},
        {"html 5xx", false, {10s, 10s, 10s, 15999ms}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        events.clear();
        transport.sent.clear();
        unit = std::nextafter(1.0, 0.0);
        // Copied by value because transport.answer lives on after this round of the loop.
        const bool isTransport = c.transportError;
        transport.answer = [isTransport](const std::vector<Mutation>&) -> std::vector<BatchResult> {
            if (isTransport) throw TransportError("reset");
            throw std::runtime_error("503");
        };
        // The sleeper is shared by both cases and its list of requests keeps growing, so the waits
        // of this case are counted from here.
        const std::size_t base = sleeper.requested().size();
        make();
        const auto m = enqueue(MutationVerb::taskTouch, {});
        const auto before = slurp(journal);
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            ASSERT_EQ(sleeper.requested().size(), base + i + 1);
            EXPECT_EQ(sleeper.requested().back(), c.waits[i]) << "failure " << i + 1;
            // A trigger during the wait does not shorten it.
            runToEnd(executor, outbox->triggerDrain(0ms));
            // Going to one millisecond before the end proves that nothing is sent early. The last
            // millisecond then brings the retry.
            pass(c.waits[i] - 1ms);
            EXPECT_EQ(transport.sent.size(), i + 1);
            pass(1ms);
        }
        EXPECT_EQ(eventsOf<OutboxEvents::TransportFailure>().size(), c.failureEvents);
        EXPECT_TRUE(eventsOf<OutboxEvents::TransportSuccess>().empty());
        // A failed batch leaves the journal byte for byte as it was, so ids, numbers and order
        // stay the same over every retry.
        EXPECT_EQ(slurp(journal), before);
        for (const auto& batch : transport.sent) EXPECT_EQ(batch, std::vector<Mutation>{m});
        outbox.reset();
        // The last retry failed too and left a sleep behind. Cancelling it and running the
        // executor keeps it from waking in the next case.
        sleeper.cancelAll();
        executor.runPending();
    }
}

// Sign-out frees the outbox while a batch is on the network: the answer that comes later, and the
// pass's step back onto the executor, must not touch the freed outbox (ASan watches).
TEST_F(OutboxTest, DestroyedMidSendTheAnswerEndsTheDrainWithoutTouchingIt) {
    make();
    transport.hold = true;
    enqueue(MutationVerb::taskTouch, {});
    ASSERT_TRUE(transport.holding());
    // Holds the event of the enqueue itself. Anything beyond this number would have been announced
    // after the outbox was freed.
    const auto eventsBefore = events.size();
    outbox.reset();
    transport.release();
    executor.runPending();
    EXPECT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(events.size(), eventsBefore);  // no verdict announced by a freed outbox
    // No back-off may be scheduled for a batch whose outbox is gone.
    EXPECT_EQ(sleeper.waiting(), 0u);
}

// The same while a failed batch waits out its back-off, and while a caller waits for a create.
TEST_F(OutboxTest, DestroyedMidBackOffTheWakesEndWithoutTouchingIt) {
    transport.answer = [](const std::vector<Mutation>&) -> std::vector<BatchResult> { throw TransportError("reset"); };
    make();
    // The enqueue also runs the drain, so on return the first send has failed already and its
    // back-off is waiting.
    enqueue(MutationVerb::taskCreate, {{"task", JSONObject{{"id", "t"}}}});
    ASSERT_EQ(transport.sent.size(), 1u);
    ASSERT_EQ(sleeper.waiting(), 1u);  // the back-off
    std::optional<bool> created;
    // The limit of ten minutes is far longer than the 60 seconds that pass below, so the answer
    // false comes from the destruction and not from the timeout.
    spawn([](Outbox& o, std::optional<bool>& out) -> Task<void> { out = co_await o.waitUntilCreated("t", 10min); }(
                                                      *outbox, created));
    executor.runPending();
    ASSERT_EQ(sleeper.waiting(), 2u);
    const auto eventsBefore = events.size();
    outbox.reset();
    // Longer than the 30 s ceiling of the back-off, so a retry that was still alive would have to
    // show itself.
    pass(60s);
    EXPECT_EQ(created, false);
    EXPECT_EQ(transport.sent.size(), 1u);  // no pass of a freed outbox
    EXPECT_EQ(events.size(), eventsBefore);
    EXPECT_EQ(sleeper.waiting(), 0u);
}

// (Arguments are built before the co_await: g++ 12 cannot take a braced list of texts inside one.)
JSONObject argsOf(const char* task) { return JSONObject{{"task_id", JSONValue(task)}}; }
// These helpers do not use the outbox again after their last co_await, because an event raised
// inside that call may already have freed it.
Task<void> enqueueOne(Outbox& o) { co_await o.enqueue(MutationVerb::taskPatch, argsOf("a")); }
Task<void> enqueueBoth(Outbox& o) {
    std::vector<std::pair<MutationVerb, JSONObject>> pairs;
    pairs.emplace_back(MutationVerb::taskPatch, argsOf("a"));
    pairs.emplace_back(MutationVerb::taskPatch, argsOf("b"));
    co_await o.enqueueAll(std::move(pairs));
}
// Registering first makes the single enqueue add a create and a patch, which is how one call comes
// to raise PendingAddedAll.
Task<void> enqueueAfterLazy(Outbox& o) {
    co_await o.registerLazy("a", "Title", "home");
    co_await o.enqueue(MutationVerb::taskPatch, argsOf("a"));
}

// The listener runs on the outbox's executor, where the outbox may be destroyed: a client that
// signs out on a verdict frees it from inside the event. Whatever the event, the operation that
// emitted it ends there without touching the freed outbox (ASan watches), emits nothing more and
// schedules nothing.
TEST_F(OutboxTest, AListenerThatDestroysTheOutboxEndsTheOperationThatToldIt) {
    // Two queued mutations, the first an accepted stop, for the replay cases.
    const auto twoQueued = [this] {
        const Mutation stop{"stop-1", MutationVerb::agentStop, {{"task_id", "a"}}, 5, "device-1", 1};
        const Mutation patch{"patch-2", MutationVerb::taskPatch, {{"task_id", "b"}}, 6, "device-1", 2};
        // The stop's id is in the list of applied stops, so loading replays it as added and then
        // acked without any send. That gives the replay both kinds of event to be destroyed on.
        spit(journal, wire::encode(OutboxJournal{3, {stop, patch}, std::vector<std::string>{"stop-1"}}));
    };
    const auto enqueueTwo = [this] {
        // Queued while not ready, so both mutations wait for one batch. The drain is returned as a
        // task and not run here, so the event under test comes up inside the operation that the
        // loop drives.
        ready = false;
        enqueue(MutationVerb::taskPatch, {{"task_id", "a"}});
        enqueue(MutationVerb::taskPatch, {{"task_id", "b"}});
        ready = true;
        return outbox->triggerDrain(0ms);
    };
    struct Case {
        const char* name;
        std::size_t kind;  // the index of the event that destroys it
        std::function<void()> before;
        std::function<Task<void>()> run;
        std::size_t sends;  // batches sent in all
    };
    // The transport's standard answer is kept because the transportFailure case replaces it. Each
    // round puts it back.
    const auto applyAll = transport.answer;
    const std::vector<Case> cases{
        {"pendingAdded from enqueue", 0, {}, [this] { return enqueueOne(*outbox); }, 0},
        {"pendingAdded from the replay", 0, twoQueued, [this] { return outbox->loadAndDrain(); }, 0},
        {"pendingAddedAll from enqueueAll", 1, {}, [this] { return enqueueBoth(*outbox); }, 0},
        {"pendingAddedAll from a deferred create", 1, {}, [this] { return enqueueAfterLazy(*outbox); }, 0},
        {"acked from a verdict", 2, {}, enqueueTwo, 1},
        {"acked from the replay", 2, twoQueued, [this] { return outbox->loadAndDrain(); }, 0},
        {"transportFailure", 3, {},
            [&] {
                transport.answer = [](const std::vector<Mutation>&) -> std::vector<BatchResult> {
                    throw TransportError("reset");
                };
                return enqueueTwo();
            },
            1},
        {"transportSuccess", 4, {}, enqueueTwo, 1},
    };
    // Where a send count is 1, both mutations were in that batch. Destroying the outbox at the
    // first Acked must therefore also keep the second verdict from being announced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        transport.answer = applyAll;
        transport.sent.clear();
        ready = true;
        events.clear();
        // Runs before make, since it plants the journal that the new outbox will load.
        if (c.before) c.before();
        make();
        std::size_t eventsWhenFreed = 0;
        // This closure belongs to the fixture and not to the outbox, so it survives the reset it
        // performs. The size it notes already includes the current event, which is recorded before
        // the listener is called.
        onEvent = [&](const OutboxEvent& e) {
            if (e.index() != c.kind || !outbox) return;
            eventsWhenFreed = events.size();
            outbox.reset();
        };
        runToEnd(executor, c.run());
        // Ten minutes is beyond any back-off, so a retry left behind would send and be noticed.
        pass(10min);
        // The listener refers to locals of this round, so it is dropped before they go out of
        // scope.
        onEvent = nullptr;
        EXPECT_FALSE(outbox) << "the event never came";
        EXPECT_EQ(events.size(), eventsWhenFreed);
        EXPECT_EQ(transport.sent.size(), c.sends);
        EXPECT_EQ(sleeper.waiting(), 0u);
    }
}

TEST_F(OutboxTest, APassWhileNotReadySendsNothingAndKeepsTheAttempts) {
    make();
    ready = false;
    enqueue(MutationVerb::taskTouch, {});
    executor.runPending();
    EXPECT_TRUE(transport.sent.empty());
    // Not being ready is no failure: it neither raises the count of attempts nor starts a
    // back-off.
    EXPECT_EQ(outbox->attempts(), 0);
    EXPECT_EQ(sleeper.waiting(), 0u);
}

TEST_F(OutboxTest, StopsTakenByTheServiceStayUntilConfirmed) {
    make();
    ready = false;
    const auto superseded = enqueue(MutationVerb::agentStop, {{"task_id", "a"}});
    const auto invalid = enqueue(MutationVerb::agentStop, {{"task_id", "b"}});
    const auto patch = enqueue(MutationVerb::taskPatch, {{"task_id", "c"}});
    // One verdict for each path: a stop that was superseded counts as accepted, an invalid stop is
    // finished, and an applied patch is finished too.
    transport.answer = [&](const std::vector<Mutation>&) {
        return std::vector<BatchResult>{
            verdict(superseded.id, BatchItemStatus::superseded, JSONObject{{"intent_ts", 1234}}),
            verdict(invalid.id, BatchItemStatus::invalid),
            verdict(patch.id, BatchItemStatus::applied, JSONObject{{"intent_ts", 99}})};
    };
    ready = true;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();

    const auto acked = eventsOf<OutboxEvents::Acked>();
    ASSERT_EQ(acked.size(), 3u);
    // For a stop, superseded is announced as applied, without reason and toast but with its
    // detail. The other two verdicts pass through unchanged.
    EXPECT_EQ(acked[0].result,
        (BatchResult{superseded.id, BatchItemStatus::applied, {}, {}, JSONObject{{"intent_ts", 1234}}}));
    EXPECT_EQ(acked[1].result.status, BatchItemStatus::invalid);
    EXPECT_EQ(acked[2].result.reason, "why");

    auto stored = wire::decode<OutboxJournal>(slurp(journal));
    // Only the accepted stop stays. Its intent time becomes the 1234 from the verdict, and its id
    // goes on the list of applied stops, which marks it as waiting for confirmation.
    ASSERT_EQ(stored.entries.size(), 1u);
    EXPECT_EQ(stored.entries[0].id, superseded.id);
    EXPECT_EQ(stored.entries[0].intent_ts, 1234);
    EXPECT_EQ(stored.appliedStops, std::vector<std::string>{superseded.id});
    EXPECT_EQ(pending(), 1u);

    // Never sent again.
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    // The stop still counts as pending but is left out of batches, so this pass has nothing to
    // send.
    EXPECT_EQ(transport.sent.size(), 1u);

    // A restart replays it as added and accepted.
    outbox.reset();
    events.clear();
    make();
    runToEnd(executor, outbox->loadAndDrain());
    // Just two events: ready is true here, and still no TransportSuccess follows, because the
    // replayed stop is not sent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<OutboxEvents::PendingAdded>(events[0]));
    // The replayed verdict has no detail, since the journal keeps only the id of an applied stop
    // and not what the service answered.
    EXPECT_EQ(std::get<OutboxEvents::Acked>(events[1]).result,
        (BatchResult{superseded.id, BatchItemStatus::applied, {}, {}, {}}));

    const auto bytesBefore = slurp(journal);
    // Neither id belongs to a stop that awaits confirmation, so the file stays the same to the
    // byte.
    runToEnd(executor, outbox->confirmStops({patch.id, "unknown"}));
    EXPECT_EQ(slurp(journal), bytesBefore);
    runToEnd(executor, outbox->confirmStops({superseded.id}));
    // Confirming removes the entry and its id together. The list stays in the file as an empty
    // one, unlike in a journal that has not had an accepted stop, and next_seq remains 4 after
    // three used numbers.
    EXPECT_EQ(slurp(journal), R"({"appliedStops":[],"entries":[],"next_seq":4})");
}

TEST_F(OutboxTest, AStopTimeBeyondTheIntegerRangeIsIgnored) {
    make();
    ready = false;
    const auto stop = enqueue(MutationVerb::agentStop, {{"task_id", "a"}}, 5);
    transport.answer = [&](const std::vector<Mutation>&) {
        return std::vector<BatchResult>{verdict(stop.id, BatchItemStatus::applied, JSONObject{{"intent_ts", 1e300}})};
    };
    ready = true;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    // 1e300 does not fit a 64-bit integer, and converting such a double would be undefined
    // behaviour. The stop is accepted all the same and keeps its own time of 5.
    EXPECT_EQ(wire::decode<OutboxJournal>(slurp(journal)).entries.at(0).intent_ts, 5);
}

TEST_F(OutboxTest, VerdictsForOtherIdsDuplicatesAndNoneFollowTheTable) {
    make();
    ready = false;
    const auto a = enqueue(MutationVerb::taskPatch, {{"task_id", "a"}});
    const auto b = enqueue(MutationVerb::taskPatch, {{"task_id", "b"}});
    const auto c = enqueue(MutationVerb::taskPatch, {{"task_id", "c"}});
    int calls = 0;
    transport.answer = [&](const std::vector<Mutation>& batch) {
        ++calls;
        if (calls == 1) {
            // a twice, a verdict for a mutation that is not queued at all, and c; b gets none.
            return std::vector<BatchResult>{verdict(a.id, BatchItemStatus::applied),
                verdict(a.id, BatchItemStatus::applied), verdict("ghost", BatchItemStatus::unknown),
                verdict(c.id, BatchItemStatus::unknown)};
        }
        EXPECT_EQ(batch, std::vector<Mutation>{b});
        return std::vector<BatchResult>{};
    };
    ready = true;
    // Gives a wait that can be told apart: 0.25 of the 2 s ceiling for the first attempt is 500
    // ms.
    unit = 0.25;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    // b got no verdict: it is not sent again within the pass; the pass ends like a failed batch.
    EXPECT_EQ(transport.sent.size(), 1u);
    // One mutation without a verdict is enough to count the pass as failed, although others in the
    // same batch were settled.
    EXPECT_EQ(outbox->attempts(), 1);
    EXPECT_EQ(sleeper.requested().back(), 500ms);
    // The transport did deliver an answer, so the connection is not reported as failed.
    EXPECT_TRUE(eventsOf<OutboxEvents::TransportFailure>().empty());
    // Each verdict is announced as it comes: a twice, the ghost and c. Listeners have to cope with
    // repeated and unfamiliar ids.
    EXPECT_EQ(eventsOf<OutboxEvents::Acked>().size(), 4u);
    EXPECT_EQ(pending(), 1u);
    // The next pass sends b again; an empty answer leaves it queued once more.
    pass(500ms);
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(outbox->attempts(), 2);
    EXPECT_EQ(pending(), 1u);
}

TEST_F(OutboxTest, AFailedJournalWriteThrowsButKeepsAndAnnouncesTheMutation) {
    struct Case {
        const char* name;
        std::string step;
        int error;
    };
    // Each case fails at a different step of the durable write, so the cleanup is tried before the
    // temporary file exists, while it is being filled and when it is complete.
    const std::vector<Case> cases{{"read-only folder", "open", EACCES}, {"full disk", "write", ENOSPC},
        {"a folder in the journal's place", "rename", EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        events.clear();
        make();
        ready = false;
        files.failStep = c.step;
        files.failErrno = c.error;
        try {
            enqueue(MutationVerb::taskTouch, {{"task_id", "a"}});
            ADD_FAILURE() << "the write did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
        }
        EXPECT_EQ(eventsOf<OutboxEvents::PendingAdded>().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(journal));
        // No temporary file is left behind.
        if (std::filesystem::exists(journal.parent_path())) {
            // The folder may have been created before the failure, but it has to be empty: a
            // leftover copy would hold mutation arguments.
            EXPECT_TRUE(std::filesystem::is_empty(journal.parent_path()));
        }
        files.failStep.clear();
        enqueue(MutationVerb::taskTouch, {{"task_id", "b"}});
        // The journal is written as a whole from memory, so the next good write also stores the
        // mutation whose own write failed.
        EXPECT_EQ(wire::decode<OutboxJournal>(slurp(journal)).entries.size(), 2u);

        // The drain's and confirmStops' writes fail without a word; the queue goes on in memory.
        files.failStep = c.step;
        ready = true;
        runToEnd(executor, outbox->triggerDrain(0ms));
        executor.runPending();
        // The verdict takes the mutation out of memory even though the file could not be updated.
        EXPECT_EQ(pending(), 0u);
        EXPECT_NO_THROW(runToEnd(executor, outbox->confirmStops({"x"})));
        files.failStep.clear();
        outbox.reset();
    }
}

TEST_F(OutboxTest, TheJournalWriteSyncsTheFileRenamesAndSyncsTheFolder) {
    std::filesystem::create_directories(journal.parent_path());
    make();
    ready = false;
    enqueue(MutationVerb::taskTouch, {});
    // The order is what makes the write durable. The data is synced before the rename, so the
    // journal's name cannot come to point at unwritten contents after a crash, and syncing the
    // folder afterwards makes the rename itself last.
    EXPECT_EQ(files.calls,
        (std::vector<std::string>{"open", "write", "fsync", "close", "rename", "open folder", "fsync", "close"}));
}

TEST_F(OutboxTest, DiscardAllRetiresTheOutboxAndItsFile) {
    make();
    ready = false;
    enqueue(MutationVerb::taskTouch, {});
    runToEnd(executor, outbox->discardAll());
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(pending(), 0u);
    // A retired outbox still answers callers, so code that enqueues late does not fail. The number
    // starts again at 1, but the mutation is neither stored nor sent.
    EXPECT_EQ(enqueue(MutationVerb::taskTouch, {}).seq, 1);
    EXPECT_FALSE(std::filesystem::exists(journal));
    ready = true;
    runToEnd(executor, outbox->triggerDrain(0ms));
    executor.runPending();
    EXPECT_TRUE(transport.sent.empty());
}

// Every copy of the journal beside it: its own name, its hidden temporary copies, the copies
// moved aside as unreadable.
std::vector<std::string> journalCopies(const std::filesystem::path& journal) {
    // Searching for the name anywhere in the file name also finds copies with a leading dot or a
    // suffix. The result is sorted because a directory is listed in no particular order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(journal.parent_path()))
        if (e.path().filename().string().find("outbox.json") != std::string::npos)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writers of the journal killed mid-write leave hidden temporary copies that hold mutation
// arguments: the next load removes them, and a discard removes every copy there is.
TEST_F(OutboxTest, KilledJournalWritesLeaveNoCopyAfterTheNextLoadAndDiscardLeavesNothing) {
    make();
    ready = false;
    // About 2 MB of text makes each write slow enough for the parent to catch a temporary copy
    // while it is there.
    enqueue(MutationVerb::taskPatch, {{"task_id", "t1"}, {"text", std::string(2 << 20, 'm')}});
    const std::string whole = slurp(journal);
    outbox.reset();

    // A few dozen writers, each killed while its temporary copy is there.
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes in an endless loop until it is killed, so it does not return into
            // the test framework. It writes the same bytes each time and puts them in place by
            // rename, which keeps the journal whole wherever the kill falls.
            for (;;) writeFileDurably(journal, whole, FileOps::system());
        }
        // The parent watches for a temporary copy before it kills the child. The bound ends the
        // search if none is seen, which is also why a copy is planted further down.
        for (long spin = 0; spin < 5'000'000; ++spin) {
            const auto names = journalCopies(journal);
            if (std::any_of(
                    names.begin(), names.end(), [](const auto& n) { return n.starts_with(".outbox.json.tmp-"); }))
                break;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // And one planted copy, with a copy kept as unreadable.
    spit(journal.parent_path() / ".outbox.json.tmp-0123456789ab", whole);
    spit(journal.parent_path() / "outbox.json.unreadable-0123456789ab", whole);

    make();
    EXPECT_EQ(pending(), 1u) << "the journal itself is whole";
    // Loading clears the temporary copies but keeps the unreadable one, which may be the only
    // record of entries that could not be loaded. Only a discard removes that as well.
    EXPECT_EQ(journalCopies(journal), (std::vector<std::string>{"outbox.json", "outbox.json.unreadable-0123456789ab"}));

    runToEnd(executor, outbox->discardAll());
    EXPECT_EQ(journalCopies(journal), std::vector<std::string>{});
}

TEST_F(OutboxTest, QueuedReadsComeFromTheFileAlone) {
    // A missing file gives an empty map and no error, and no outbox is needed because the function
    // is static.
    EXPECT_TRUE(Outbox::queuedReads(journal).empty());
    make();
    ready = false;
    enqueue(MutationVerb::taskRead, {{"task_id", "t"}, {"through", 500}});
    enqueue(MutationVerb::taskRead, {{"task_id", "t"}, {"through", 900.7}});
    enqueue(MutationVerb::taskRead, {{"task_id", "u"}, {"through", 1e300}});
    enqueue(MutationVerb::taskPatch, {{"task_id", "v"}, {"through", 5}});
    // For one task the highest value wins, cut to a whole number: 500 and 900.7 give 900. The
    // value for "u" does not fit the integer type, so that task is left out, and the patch is not
    // a read at all.
    EXPECT_EQ(Outbox::queuedReads(journal), (std::map<std::string, std::int64_t, std::less<>>{{"t", 900}}));
}

}  // namespace
}  // namespace quillmere::core

namespace quillmere::core {
namespace {

TEST(ThreadExecutorTest, AnOutboxOnItsOwnThreadNumbersWhatManyThreadsQueueAndDrainsIt) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-outbox-threads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    testsupport::ScriptedTransport transport;
    // Guards acked and seqs: the first is changed on the outbox's executor and the second by the
    // eight queueing threads.
    std::mutex eventsLock;
    std::size_t acked = 0;
    std::vector<std::int64_t> seqs;
    {
        // The inner block ends the executor and the sleeper before the results are checked, while
        // the clock, transport and lock they work with are still alive outside it.
        ThreadAsyncSleeper sleeper;
        ThreadExecutor executor;
        Outbox::Services services{executor, [] { return std::chrono::system_clock::now(); },
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            },
            [] { return randomLowercaseUUID(); }, [] { return secureUnitRandom(); }, FileOps::system()};
        auto outbox = std::make_unique<Outbox>(
            folder / "outbox.json", transport, clock, "d", [] { return true; },
            [&](const OutboxEvent& e) {
                std::lock_guard guard(eventsLock);
                if (std::holds_alternative<OutboxEvents::Acked>(e)) ++acked;
            },
            sleeper, services);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    // The wait is finished before the lock is taken. The listener needs the same
                    // lock on the executor's thread, so waiting for the outbox while holding it
                    // could block both sides for good.
                    const auto m = blockingWait(outbox->enqueue(MutationVerb::taskTouch, {}));
                    std::lock_guard guard(eventsLock);
                    seqs.push_back(m.seq);
                }
            });
        }
        for (auto& th : threads) th.join();
        // The queue empties: every mutation was answered.
        for (int i = 0; i < 2000 && blockingWait(outbox->pendingCount()) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The enqueues return once they are stored, not once they are sent, so the loop above
        // gives the drain up to 2000 short sleeps to finish.
        EXPECT_EQ(blockingWait(outbox->pendingCount()), 0u);
        // The outbox goes on its own executor, once that has nothing else to do.
        std::promise<void> gone;
        executor.post([&] {
            outbox.reset();
            gone.set_value();
        });
        // Waits until the outbox is really gone, because the end of the block destroys the
        // executor that the posted task runs on.
        gone.get_future().get();
    }
    std::sort(seqs.begin(), seqs.end());
    std::vector<std::int64_t> expected(160);
    std::iota(expected.begin(), expected.end(), 1);
    // The threads finish in any order, so the numbers are sorted first. Matching 1 to 160, from 8
    // threads with 20 each, shows that no number was skipped or given twice.
    EXPECT_EQ(seqs, expected);
    // Can be read without the lock, because the outbox has been freed and no listener runs any
    // more.
    EXPECT_EQ(acked, 160u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::core
