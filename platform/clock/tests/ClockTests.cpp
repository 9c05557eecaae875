/*
 * Runs the manual clock through firing order, repetition, cancelling, coroutine sleeps and
 * wall-clock changes without any real waiting, since each test moves time itself with advance().
 * One test uses the system clock instead, and that one needs a Qt application and a turning event
 * loop before its timer can fire.
 */
#include "platform/clock/ManualClock.h"
#include "platform/clock/SystemClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

using namespace quillmere::platform;
using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInDueOrderWithNowAtEachDueTime) {
    ManualClock clock;
    const auto t0 = clock.now();
    std::vector<std::pair<std::string, Millis>> fired;
    auto record = [&](std::string name) {
        // The name is copied because the parameter is gone once record() returns, while the clock,
        // the start time and the list outlive the timers' callbacks.
        return [&, name] { fired.emplace_back(name, std::chrono::duration_cast<Millis>(clock.now() - t0)); };
    };
    auto late = clock.start(3000ms, record("late"));
    auto early = clock.start(1000ms, record("early"));
    auto beyond = clock.start(10000ms, record("beyond"));

    clock.advance(5000ms);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(std::string("early"), Millis(1000)));
    EXPECT_EQ(fired[1], std::make_pair(std::string("late"), Millis(3000)));
    EXPECT_EQ(clock.now() - t0, 5000ms);
    EXPECT_TRUE(beyond->active());
    EXPECT_FALSE(early->active());
    // Time stands at 5000 ms and the remaining timer is due at 10000 ms, so 5000 ms are left: the
    // answer is a delay, not a point in time.
    EXPECT_EQ(clock.nextDue(), Millis(5000));
}

TEST(ManualClock, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    ManualClock clock;
    int ticks = 0;
    auto timer = clock.start(
        100ms, [&] { ++ticks; }, true);
    // Ticks fall at 100, 200 and 300 ms; the next, at 400 ms, lies beyond this advance.
    clock.advance(350ms);
    EXPECT_EQ(ticks, 3);
    timer->cancel();
    clock.advance(1000ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, TimerArmedByACallbackFiresWithinTheSameAdvanceWhenDue) {
    ManualClock clock;
    std::unique_ptr<Timer> second;
    int secondFired = 0;
    // The second delay counts from the first timer's due time, not from where the advance ends:
    // 1000 + 500 gives 1500 ms, which the first advance (to 1400) misses and the next one reaches.
    auto first = clock.start(1000ms, [&] { second = clock.start(500ms, [&] { ++secondFired; }); });
    clock.advance(1400ms);
    EXPECT_EQ(secondFired, 0);
    clock.advance(100ms);
    EXPECT_EQ(secondFired, 1);
}

TEST(ManualClock, DestroyingTheHandleCancelsAndACallbackMayDropItsOwnHandle) {
    ManualClock clock;
    int fired = 0;
    {
        auto dropped = clock.start(10ms, [&] { ++fired; });
    }
    std::unique_ptr<Timer> self;
    // Without the reset this timer would fire five times in 100 ms, at 20, 40, 60, 80 and 100. The
    // callback still finishes after dropping its handle because advance() holds its own reference
    // to the function.
    self = clock.start(
        20ms,
        [&] {
            ++fired;
            self.reset();
        },
        true);
    clock.advance(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

namespace {
QCoro::Task<> sleeper(Clock& clock, std::vector<int>& steps) {
    steps.push_back(1);
    co_await sleepFor(clock, 5000ms);
    steps.push_back(2);
    // A delay of zero is ready at once and arms no timer, so step 3 follows step 2 inside the same
    // advance().
    co_await sleepFor(clock, 0ms);
    steps.push_back(3);
}
}  // namespace

TEST(ManualClock, CoroutineSleepResumesOnlyWhenTheClockPassesTheDelay) {
    ManualClock clock;
    std::vector<int> steps;
    auto task = sleeper(clock, steps);
    // The task runs up to its first suspension when it is called, so step 1 is there before the
    // clock moves.
    EXPECT_EQ(steps, std::vector<int>{1});
    clock.advance(4999ms);
    EXPECT_EQ(steps, std::vector<int>{1});
    clock.advance(1ms);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(task.isReady());
}

TEST(SystemClock, TimerFiresOnTheEventLoopAndACancelledOneDoesNot) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    bool fired = false, cancelledFired = false;
    auto timer = Clock::system().start(5ms, [&] { fired = true; });
    // Due before the other timer, so it would have had its chance to fire by the time the wait
    // below ends.
    auto cancelled = Clock::system().start(1ms, [&] { cancelledFired = true; });
    cancelled->cancel();
    // Bounds the wait at ten seconds, so a timer that never fires fails the test instead of
    // hanging it.
    QElapsedTimer guard;
    guard.start();
    while (!fired && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(cancelledFired);
    EXPECT_FALSE(timer->active());
}

TEST(ManualClock, SettingTheWallTimeMovesNeitherTheSteadyReadingNorTheTimers) {
    const WallTime start(std::chrono::seconds(1'700'000'000));
    ManualClock clock(start);
    int fired = 0;
    auto timer = clock.start(10s, [&] { ++fired; });
    const auto steady0 = clock.steady();

    clock.setWallTime(start - 1h);
    EXPECT_EQ(clock.now(), start - 1h);
    EXPECT_EQ(clock.steady(), steady0);
    EXPECT_EQ(fired, 0);

    // The timer is due 10 s after arming on the steady reading: nine seconds leave it pending, and
    // the tenth fires it although the wall clock was set back an hour.
    clock.advance(9s);
    EXPECT_EQ(fired, 0) << "a clock set back does not delay the timer, nor does one set forward hasten it";
    EXPECT_EQ(clock.now(), start - 1h + 9s);
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.steady() - steady0, 10s);

    // Ten seconds have passed, so the shift becomes 24h - 10s and the wall time reads exactly
    // start + 24h.
    clock.setWallTime(start + 24h);
    EXPECT_EQ(clock.steady() - steady0, 10s);
    EXPECT_EQ(clock.now(), start + 24h);
}
