#pragma once
// The host's one source of time and timers. Production code asks a Clock for "now" and for
// delayed work instead of calling the system directly, so tests can swap in ManualClock and run
// back-offs and budgets that span minutes in microseconds.

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace quillmere::platform {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// A pending timer. Destroying the handle cancels it; a fired single-shot timer is no longer active.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (dates shown to the user, restart budgets, "last checked" stamps).
    virtual WallTime now() const = 0;
    // A reading that only moves forward, at the pace of the timers, whatever the wall clock is set to
    // (deadlines and back-off that a clock set back must not stretch).
    virtual SteadyTime steady() const = 0;
    // Runs `callback` on the calling (main) thread after `delay`, once or, with `repeating`, every
    // `delay` until cancelled. The callback may destroy the returned handle.
    std::unique_ptr<Timer> start(Millis delay, std::function<void()> callback, bool repeating = false) {
        return arm(delay, std::move(callback), repeating);
    }

    // The clock every production object uses unless a test hands it another.
    static Clock& system();

protected:
    virtual std::unique_ptr<Timer> arm(Millis delay, std::function<void()> callback, bool repeating) = 0;
};

// co_await sleepFor(clock, d) suspends the coroutine until `clock` has moved on by `d`.
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Millis delay) : clock_(clock), delay_(delay) { }
    bool await_ready() const noexcept { return delay_.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle) {
        timer_ = clock_.start(delay_, [handle] { handle.resume(); });
    }
    void await_resume() noexcept { }

private:
    Clock& clock_;
    Millis delay_;
    std::unique_ptr<Timer> timer_;
};

inline SleepAwaiter sleepFor(Clock& clock, Millis delay) { return SleepAwaiter(clock, delay); }

}  // namespace quillmere::platform
