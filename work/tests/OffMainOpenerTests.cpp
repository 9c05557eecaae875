/*
 * Exercises work that runs on a background worker and hands its results to a main queue, and the
 * window of opened values that shares this pattern. The test thread plays the main thread: it
 * submits work, calls drain to wait for the worker, then runPending to run the deliveries, and a
 * result is visible after both steps in that order. Where the overlap of runs matters, a promise
 * holds the worker back until every run is queued. The window remembers opened values by id within
 * one generation, and the tests count the openings to prove it.
 */
#include "work/OffMainOpener.h"
#include "work/OpenedWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace quillmere::work;

namespace {

// The test's own main loop: deliveries wait here until the test thread runs them.
class TestMainQueue final : public MainQueue {
public:
    // Called from the worker while the test thread may be reading the queue, hence the lock. The
    // block is stored and does not run until runPending takes it.
    void post(std::function<void()> block) override {
        std::lock_guard guard(lock_);
        blocks_.push_back(std::move(block));
    }
    // Runs what has been posted so far, on the calling (main) thread.
    void runPending() {
        // Takes one block per round until the queue is empty, so a block posted during the loop is
        // run in the same call too.
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard guard(lock_);
                if (blocks_.empty()) return;
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            // The lock is released before the block runs. std::mutex is not recursive, so a
            // delivery that posted again while the lock was held would hang.
            block();
        }
    }
    std::size_t pending() {
        std::lock_guard guard(lock_);
        return blocks_.size();
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> blocks_;
};

class OffMainOpenerTest : public ::testing::Test {
protected:
    // Openers are locals of the test bodies and are destroyed before this member, so they can
    // still post to it while they shut down.
    TestMainQueue main;
    // Taken when the fixture is built, on the thread that later runs the test body and the
    // deliveries.
    std::thread::id mainThread = std::this_thread::get_id();
};

// The first argument of run marks a run as one that a newer run may supersede. Superseding
// withholds the delivery and not the work: all three closures run, but only the value 3 arrives.
TEST_F(OffMainOpenerTest, SupersededRunsDeliverOnlyTheLast) {
    OffMainOpener opener("test", main);
    EXPECT_EQ(opener.label(), "org.quillmere.open.test");
    std::promise<void> gate;
    // A shared_future can be copied, so each closure in the loop holds its own handle on the gate.
    auto opened = gate.get_future().share();
    std::vector<int> ran;  // written only on the worker, read after drain
    std::vector<int> delivered;
    for (int i = 1; i <= 3; ++i) {
        opener.run(
            true,
            [i, opened, &ran] {
                if (i == 1) opened.wait();  // hold the first until all three are submitted
                ran.push_back(i);
                return i;
            },
            [&, this](int value) {
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                delivered.push_back(value);
            });
    }
    // The first run cannot finish before the other two are queued, which fixes what is superseded
    // and keeps the outcome independent of thread timing.
    gate.set_value();
    opener.drain();
    main.runPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(delivered, std::vector<int>{3});
}

TEST_F(OffMainOpenerTest, RunsThatAreNotSkippedAllDeliverInOrder) {
    OffMainOpener opener("test", main);
    std::vector<int> delivered;
    for (int i = 1; i <= 3; ++i)
        opener.run(
            false, [i] { return i; }, [&](int v) { delivered.push_back(v); });
    opener.drain();
    main.runPending();
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

// A work item that throws ends only itself: its exception reaches the caller's failure delivery on
// the main thread, and the worker carries on with the items after it.
TEST_F(OffMainOpenerTest, AThrowingItemIsHandedBackAsItsFailureAndTheWorkerGoesOn) {
    OffMainOpener opener("test", main);
    std::vector<int> delivered;
    std::vector<std::string> failures;
    // The failure arrives as an exception_ptr and is thrown again here to read its message, which
    // works on the main thread because the pointer keeps the exception alive.
    auto onFailure = [&, this](std::exception_ptr error) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());
        }
    };
    auto onValue = [&](int v) { delivered.push_back(v); };
    opener.run(
        false, []() -> int { throw std::runtime_error("the first item failed"); }, onValue, onFailure);
    opener.run(
        false, [] { return 2; }, onValue, onFailure);
    // Without a failure delivery the exception is dropped, never left to end the process.
    opener.run(
        false, []() -> int { throw std::logic_error("unseen"); }, onValue);
    opener.run(
        false, [] { return 4; }, onValue);
    // A superseded or stopped failure is withheld like a result.
    std::promise<void> gate;
    auto submittedBoth = gate.get_future().share();
    opener.run(
        true,
        [submittedBoth]() -> int {
            submittedBoth.wait();
            throw std::runtime_error("superseded");
        },
        onValue, onFailure);
    opener.run(
        true, [] { return 6; }, onValue, onFailure);
    gate.set_value();
    opener.drain();
    main.runPending();
    // The values 2 and 4 were submitted with false, so later runs do not withhold them. The
    // superseded failure is missing from the list below, and 6 takes its place as a result.
    EXPECT_EQ(delivered, (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(failures, std::vector<std::string>{"the first item failed"});

    opener.run(
        false, []() -> int { throw std::runtime_error("after stop"); }, onValue, onFailure);
    // Draining before stop ensures that the failure is already waiting in the main queue, so the
    // check covers a posted failure and not one that was never handed over.
    opener.drain();
    opener.stop();
    main.runPending();
    EXPECT_EQ(failures, std::vector<std::string>{"the first item failed"});
}

TEST_F(OffMainOpenerTest, StopBetweenFinishAndDeliveryDeliversNothing) {
    OffMainOpener opener("test", main);
    int delivered = 0;
    opener.run(
        false, [] { return 1; }, [&](int) { ++delivered; });
    opener.drain();
    ASSERT_EQ(main.pending(), 1u);  // finished and handed to the main queue
    // The test queue has no way to withdraw a block, so the posted block itself has to notice the
    // stop when it runs.
    opener.stop();
    main.runPending();
    EXPECT_EQ(delivered, 0);
    // Work still runs after stop; its result is withheld.
    std::atomic<bool> ran{false};
    opener.run(
        false,
        [&] {
            ran = true;
            return 0;
        },
        [&](int) { ++delivered; });
    opener.drain();
    main.runPending();
    EXPECT_TRUE(ran);
    EXPECT_EQ(delivered, 0);
}

TEST_F(OffMainOpenerTest, DrainWaitsForEarlierWork) {
    OffMainOpener opener("test", main);
    int done = 0;  // written on the worker; drain orders it before the read
    // The plain int relies on the items running one after another. With 200 of them queued, a
    // drain that returned early would most likely show as a smaller count.
    for (int i = 0; i < 200; ++i)
        opener.run(
            false, [&] { return ++done; }, [](int) {});
    opener.drain();
    EXPECT_EQ(done, 200);
}

// Leaving the inner scope destroys the opener with items possibly still queued, and the destructor
// has to finish them before it returns. Their deliveries run after the opener is gone and still
// count, so destruction does not withhold results as stop does.
TEST_F(OffMainOpenerTest, QueuedWorkRunsWhenTheOpenerGoesAway) {
    std::atomic<int> ran{0};
    int delivered = 0;
    {
        OffMainOpener opener("test", main);
        for (int i = 0; i < 5; ++i)
            opener.run(
                false, [&] { return ++ran; }, [&](int) { ++delivered; });
    }
    EXPECT_EQ(ran, 5);
    main.runPending();
    EXPECT_EQ(delivered, 5);
}

struct Counted {
    std::string id;
    std::function<std::optional<std::string>()> open;
};

class OpenedWindowTest : public OffMainOpenerTest {
protected:
    using Window = OpenedWindow<std::string>;

    std::map<std::string, int> calls;  // touched only by open closures on the worker
    // Changed by the test between passes, when drain has left the worker idle, so it needs no
    // lock.
    std::set<std::string> failing;

    // Pairs an id with the closure that opens it. The call is counted before the failure check, so
    // a failed attempt counts as well, and nullopt reports the failure.
    Window::Entry entry(const std::string& id) {
        return {id, [this, id]() -> std::optional<std::string> {
                    ++calls[id];
                    if (failing.contains(id)) return std::nullopt;
                    return "open " + id;
                }};
    }

    // Runs one complete pass and returns what was delivered, or an empty list if nothing was. The
    // delivery writes to a local by reference, so it has to run before this function returns.
    std::vector<std::string> pass(Window& window, std::int64_t generation, std::vector<std::string> ids,
        std::unordered_set<std::string> changed = {}) {
        std::vector<Window::Entry> entries;
        for (const auto& id : ids) entries.push_back(entry(id));
        std::vector<std::string> result;
        window.submit(generation, std::move(entries), std::move(changed),
            [&](std::vector<std::string> values) { result = std::move(values); });
        window.drain();
        main.runPending();
        return result;
    }
};

// A value that failed to open is left out of the result and is not remembered. In the second pass
// b alone is opened again, which gives the counts 1, 2 and 1. Naming c as changed then opens it
// once more under the same generation.
TEST_F(OpenedWindowTest, SameGenerationReusesOpenedValues) {
    Window window("rows", main);
    failing = {"b"};
    EXPECT_EQ(pass(window, 1, {"a", "b", "c"}), (std::vector<std::string>{"open a", "open c"}));
    failing.clear();
    EXPECT_EQ(pass(window, 1, {"a", "b", "c"}), (std::vector<std::string>{"open a", "open b", "open c"}));
    EXPECT_EQ(calls, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 1}}));
    pass(window, 1, {"a", "b", "c"}, {"c"});
    EXPECT_EQ(calls["c"], 2);
    EXPECT_EQ(calls["a"], 1);
}

// Generation 2 opens both ids again, giving 2 and 2. The pass with a alone forgets b, so its
// return raises b to 3 while a stays at 2.
TEST_F(OpenedWindowTest, NewGenerationAndDroppedEntriesOpenAgain) {
    Window window("rows", main);
    pass(window, 1, {"a", "b"});
    pass(window, 2, {"a", "b"});
    EXPECT_EQ(calls, (std::map<std::string, int>{{"a", 2}, {"b", 2}}));
    pass(window, 2, {"a"});
    pass(window, 2, {"a", "b"});
    EXPECT_EQ(calls, (std::map<std::string, int>{{"a", 2}, {"b", 3}}));
}

// The three passes hold 1, 2 and 3 entries, so the delivered size tells which pass it came from.
// The closure for a blocks the worker until all of them are submitted.
TEST_F(OpenedWindowTest, FinishRunsOnTheWorkerAndSupersededPassesDeliverNothing) {
    Window window("rows", main);
    std::vector<std::size_t> delivered;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    for (int i = 0; i < 3; ++i) {
        std::vector<Window::Entry> entries{{"a", [opened] {
                                                opened.wait();
                                                return std::optional<std::string>("x");
                                            }}};
        for (int k = 0; k < i; ++k) entries.push_back(entry("e" + std::to_string(k)));
        // In this form the first callback turns the opened values into a result on the worker, and
        // the second receives that result through the main queue.
        window.submit(
            1, std::move(entries), {},
            [this](std::vector<std::string> values) {
                EXPECT_NE(std::this_thread::get_id(), mainThread);
                return values.size();
            },
            [&](std::size_t n) { delivered.push_back(n); });
    }
    gate.set_value();
    window.drain();
    main.runPending();
    EXPECT_EQ(delivered, std::vector<std::size_t>{3});
}

}  // namespace
