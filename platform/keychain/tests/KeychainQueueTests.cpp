// The awaited keychain: one worker runs the calls in the order asked, answers come back on the
// asking thread through its event loop, and stopping ends a held call and everything queued.
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/MemoryKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace quillmere::platform;
using namespace std::chrono_literals;

namespace {

// Created on first use and never deleted, so the tests share one application. argc and argv are
// static because Qt keeps referring to them for as long as the application exists.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_keychain_queue_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs the event loop on the calling thread until the predicate holds or about 20 seconds pass.
// Answers arrive through that loop, so a blocking wait here would keep them from ever being
// delivered. The last check gives the result, so a timeout shows up as false.
template <class Pred> bool spinUntil(Pred pred) {
    QElapsedTimer waited;
    waited.start();
    while (!pred() && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// What one awaited call saw.
struct Seen {
    bool done = false;
    std::thread::id resumedOn;
    std::optional<std::int32_t> failure;
    std::optional<Bytes> value;
};

// The item is taken by value because the coroutine goes on after the caller's statement has ended.
// The queue and seen are references and must live until done is set. Failures are kept in seen,
// since the tests drop the returned task and would not get an exception from it.
QCoro::Task<> readInto(KeychainQueue& queue, KeychainItemRef item, Seen& seen) {
    try {
        seen.value = co_await queue.read(item);
    } catch (const KeychainFailure& e) {
        seen.failure = e.status;
    }
    seen.resumedOn = std::this_thread::get_id();
    seen.done = true;
}

QCoro::Task<> writeInto(KeychainQueue& queue, KeychainItemRef item, Bytes value, Seen& seen) {
    try {
        co_await queue.write(item, std::move(value), "Label");
    } catch (const KeychainFailure& e) {
        seen.failure = e.status;
    }
    seen.resumedOn = std::this_thread::get_id();
    seen.done = true;
}

const KeychainItemRef one{"svc", "one", std::nullopt, false};
const KeychainItemRef two{"svc", "two", std::nullopt, false};

TEST(KeychainQueueTests, CallsRunOneAtATimeOnOneWorkerInOrderAndAnswerOnTheAskingThread) {
    app();
    auto store = std::make_shared<MemoryKeychain>();
    KeychainQueue queue(store);
    // Written by the queue's worker and read by the test, hence the mutex. Each call holds it only
    // to record its entry and exit, not during the write, so an overlapping call could get in and
    // be noticed.
    struct Ran {
        std::mutex mutex;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        int inside = 0;
        bool overlapped = false;
    };
    auto ran = std::make_shared<Ran>();
    std::vector<Seen> seen(8);
    // The coroutine reaches its captures through this lambda object, so ask must stay in scope
    // until the last call has answered.
    auto ask = [&](int i) -> QCoro::Task<> {
        auto steps1 = [ran, i](Keychain& keychain) {
            {
                std::lock_guard lock(ran->mutex);
                // The old value of inside is compared: 0 for a call that is alone, 1 or more if
                // another has entered and not yet left.
                ran->overlapped |= ran->inside++ > 0;
                ran->order.push_back(i);
                ran->threads.push_back(std::this_thread::get_id());
            }
            keychain.write({"svc", "n" + std::to_string(i), std::nullopt, false}, bytesOf("v"), "L");
            std::lock_guard lock(ran->mutex);
            --ran->inside;
            return true;
        };
        auto turn1 = queue.run<bool>(std::move(steps1));
        co_await turn1;
        seen[i].resumedOn = std::this_thread::get_id();
        seen[i].done = true;
    };
    // All eight are asked before the loop runs, so they pile up in the queue and their order is
    // put to the test.
    for (int i = 0; i < 8; ++i) ask(i);
    ASSERT_TRUE(spinUntil([&] { return std::ranges::all_of(seen, &Seen::done); }));

    std::lock_guard lock(ran->mutex);
    EXPECT_EQ(ran->order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(ran->overlapped) << "two calls ran at once";
    for (const auto& id : ran->threads) {
        EXPECT_EQ(id, ran->threads.front()) << "the calls ran on more than one thread";
        EXPECT_NE(id, std::this_thread::get_id()) << "a call ran on the asking thread";
    }
    for (const auto& s : seen) EXPECT_EQ(s.resumedOn, std::this_thread::get_id());
    EXPECT_EQ(store->size(), 8u);
}

TEST(KeychainQueueTests, TheAskingLoopRunsWhileACallIsHeldAndItsAnswerComesAfterTheRelease) {
    app();
    auto store = std::make_shared<MemoryKeychain>();
    // Written before hold(), because this call runs on the test's own thread and would otherwise
    // wait at the gate with nobody left to release it.
    store->write(one, bytesOf("kept"), "L");
    store->fail(MemoryKeychain::Op::read, KeychainStatus::interactionNotAllowed, "two");
    KeychainQueue queue(store);
    store->hold();
    Seen first, failing;
    readInto(queue, one, first);
    readInto(queue, two, failing);
    EXPECT_FALSE(first.done) << "an answer came inside the call that asked";

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    // Only one call is held although two were asked: the single worker is stuck in the first, and
    // the second is still queued. The ticks show that the asking thread's loop keeps turning
    // meanwhile.
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1 && ticks > 20; })) << "the loop stood still";
    EXPECT_FALSE(first.done);
    EXPECT_TRUE(queue.busy());
    store->release();
    ASSERT_TRUE(spinUntil([&] { return first.done && failing.done; }));
    EXPECT_EQ(first.value, bytesOf("kept"));
    EXPECT_EQ(failing.failure, KeychainStatus::interactionNotAllowed) << "a failure reaches the awaiting coroutine";
    EXPECT_FALSE(queue.busy());
}

TEST(KeychainQueueTests, StoppingEndsTheHeldCallAndAnswersEveryOtherWithQuitting) {
    app();
    auto store = std::make_shared<MemoryKeychain>();
    auto queue = std::make_unique<KeychainQueue>(store);
    store->hold();
    Seen inFlight, waiting, late;
    writeInto(*queue, one, bytesOf("x"), inFlight);
    readInto(*queue, two, waiting);
    // Waits until the worker is at the gate, so the stop meets one call in flight and one still
    // queued. Without this the write might not have started yet.
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1; }));

    queue->stop();  // returns only once the worker has ended
    // Asked after the stop, to cover a queue that no longer takes work: it must answer with
    // quitting and not leave the coroutine waiting.
    readInto(*queue, one, late);
    EXPECT_FALSE(inFlight.done || waiting.done || late.done) << "answers come through the event loop";
    ASSERT_TRUE(spinUntil([&] { return inFlight.done && waiting.done && late.done; }));
    EXPECT_EQ(inFlight.failure, KeychainStatus::quitting);
    EXPECT_EQ(waiting.failure, KeychainStatus::quitting);
    EXPECT_EQ(late.failure, KeychainStatus::quitting);
    // The store logs a call only once it has passed the gate, so an empty log covers both the
    // cancelled write and the read that was queued behind it.
    EXPECT_TRUE(store->log().empty()) << "a call reached the store after the stop";
    EXPECT_EQ(store->size(), 0u) << "the held write was not stored";

    // The store itself is not left refusing: another queue over it works.
    store->release();
    // Stopping did not lift the hold, so the release had to come first or this queue's write would
    // be held as well. The store's cancel count is already raised here, and the new write must
    // still succeed.
    queue = std::make_unique<KeychainQueue>(store);
    Seen again;
    writeInto(*queue, one, bytesOf("y"), again);
    ASSERT_TRUE(spinUntil([&] { return again.done; }));
    EXPECT_EQ(again.failure, std::nullopt);
    EXPECT_EQ(store->read(one), bytesOf("y"));
}

}  // namespace
