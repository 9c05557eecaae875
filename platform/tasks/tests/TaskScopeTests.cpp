/*
 * Runs coroutines under a TaskScope against a manually advanced clock, so sleeps end at chosen
 * moments without real waiting. The coroutines note their outcomes and the end of their frames in
 * vectors. The clock and these vectors are declared before the scope, because the scope's
 * destructor cancels and so resumes coroutines that still write to them.
 */
#include "platform/tasks/TaskScope.h"

#include "platform/clock/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quillmere::platform;
using namespace std::chrono_literals;

namespace {

// Lives in a coroutine's frame: its destructor runs only when the frame is really ended.
struct FrameMark {
    // A reference, so the record outlives the frame whose end it notes.
    std::vector<std::string>& ended;
    std::string name;
    ~FrameMark() { ended.push_back(name); }
};

// `name` is taken by value so that it lives in the coroutine's frame; a reference to the caller's
// temporary would dangle after the first suspension.
QCoro::Task<> sleeper(TaskScope& scope, ManualClock& clock, Millis delay, std::vector<std::string>& ended,
    std::string name, std::vector<std::string>& outcome) {
    FrameMark mark{ended, name};
    try {
        co_await scope.sleep(clock, delay);
        outcome.push_back(name + " woke");
    } catch (const TaskCancelled&) {
        outcome.push_back(name + " cancelled");
        // Rethrowing lets the cancellation end the coroutine; TaskScope::run then catches it.
        throw;
    }
}

QCoro::Task<int> inner(TaskScope& scope, ManualClock& clock, std::vector<std::string>& ended) {
    FrameMark mark{ended, "inner"};
    co_await scope.sleep(clock, 10s);
    co_return 1;
}

QCoro::Task<> outer(TaskScope& scope, ManualClock& clock, std::vector<std::string>& ended, std::optional<int>& got) {
    FrameMark mark{ended, "outer"};
    // The assignment happens only if inner returns, so a cancelled chain leaves `got` empty.
    got = co_await inner(scope, clock, ended);
}

}  // namespace

TEST(TaskScope, CancellingEndsEverySuspendedCoroutineThroughItsOwnUnwinding) {
    ManualClock clock;
    std::vector<std::string> ended, outcome;
    TaskScope scope;
    scope.start(sleeper(scope, clock, 1s, ended, "a", outcome));
    scope.start(sleeper(scope, clock, 5s, ended, "b", outcome));
    EXPECT_EQ(scope.running(), 2u);

    // At 2s the 1s sleep has fired while the 5s one has 3s left, so one coroutine has removed
    // itself from the scope.
    clock.advance(2s);
    EXPECT_EQ(outcome, (std::vector<std::string>{"a woke"}));
    EXPECT_EQ(scope.running(), 1u);

    scope.cancel();
    EXPECT_EQ(outcome, (std::vector<std::string>{"a woke", "b cancelled"}));
    EXPECT_EQ(ended, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scope.running(), 0u);
    // The cancel callback drops the timer before it resumes the sleeper.
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a cancelled sleep leaves its timer armed";

    // Nothing fires into an ended frame later.
    clock.advance(10s);
    EXPECT_EQ(outcome.size(), 2u);
}

TEST(TaskScope, ANestedChainUnwindsInnermostFirst) {
    ManualClock clock;
    std::vector<std::string> ended;
    std::optional<int> got;
    TaskScope scope;
    scope.start(outer(scope, clock, ended, got));
    // Only the sleep in inner is registered with the scope; outer ends because the exception
    // passes up through its co_await.
    scope.cancel();
    EXPECT_EQ(ended, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_FALSE(got);
    EXPECT_EQ(scope.running(), 0u);
}

TEST(TaskScope, DestroyingTheScopeEndsWhatItOwns) {
    ManualClock clock;
    std::vector<std::string> ended, outcome;
    {
        TaskScope scope;
        scope.start(sleeper(scope, clock, 1h, ended, "long", outcome));
        std::optional<int> got;
        scope.start(outer(scope, clock, ended, got));
    }
    // Callbacks run in ascending id order. The long sleep registers as 1 and its task takes 2,
    // then inner's sleep takes 3, so "long" ends first.
    EXPECT_EQ(ended, (std::vector<std::string>{"long", "inner", "outer"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(TaskScope, WaitResumesOnlyOnceEveryCoroutineHasEnded) {
    ManualClock clock;
    std::vector<std::string> ended, outcome;
    TaskScope scope;
    bool waited = false;
    // The waiter is not handed to the scope: it would then count as running and wait for its own
    // end.
    auto waiter = [](TaskScope& s, bool& flag) -> QCoro::Task<> {
        co_await s.wait();
        flag = true;
    };
    // With nothing running the wait is over at once.
    auto idle = waiter(scope, waited);
    EXPECT_TRUE(waited);

    waited = false;
    scope.start(sleeper(scope, clock, 1s, ended, "a", outcome));
    scope.start(sleeper(scope, clock, 3s, ended, "b", outcome));
    auto busy = waiter(scope, waited);
    // At 2s "a" has ended and "b" has 1s left; the second advance reaches 4s and passes its 3s
    // deadline.
    clock.advance(2s);
    EXPECT_FALSE(waited) << "one coroutine is still running";
    clock.advance(2s);
    // The last coroutine to end resumes the waiters from TaskScope::run, so the flag is already
    // set when advance() returns.
    EXPECT_TRUE(waited);
    EXPECT_TRUE(busy.isReady());
}

TEST(TaskScope, ErrorsAndWorkOfACancelledScope) {
    struct Case {
        const char* what;
        bool cancelFirst;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"an error ends the coroutine and goes no further", false, true},
        {"a sleep in a cancelled scope throws without waiting", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        std::vector<std::string> ended, outcome;
        TaskScope scope;
        if (c.cancelFirst) scope.cancel();
        auto failing = [](TaskScope& s, ManualClock& k, bool fail, std::vector<std::string>& out) -> QCoro::Task<> {
            co_await s.sleep(k, 1s);
            if (fail) throw std::runtime_error("boom");
            out.push_back("went on");
        };
        // With the scope cancelled first, the sleep throws before suspending, so the task is
        // already finished here and start() returns without storing it.
        scope.start(failing(scope, clock, c.throws, outcome));
        clock.advance(1s);
        EXPECT_EQ(scope.running(), 0u);
        // Holds for both cases: one throws after the sleep and the other out of it, so neither
        // reaches the push.
        EXPECT_EQ(outcome, std::vector<std::string>{});
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

TEST(TaskScope, ACancelLinkRunsOnceAtCancelAndNotAfterItIsDropped) {
    TaskScope scope;
    int kept = 0, dropped = 0;
    auto link = scope.onCancel([&] { ++kept; });
    {
        // The link needs a name to last until the block ends; its destructor then removes the
        // callback.
        auto gone = scope.onCancel([&] { ++dropped; });
    }
    scope.cancel();
    // The first cancel took each callback out of the map before running it, so this one finds none
    // left.
    scope.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    // A link asked for after the cancel runs at once: its wait must not begin.
    int late = 0;
    // The callback runs inside onCancel itself, and the link that comes back is empty.
    auto after = scope.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}
