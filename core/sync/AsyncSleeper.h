#pragma once
// Waiting for a while, as a coroutine: every wait of the outbox (drain delays, polls) goes through an
// AsyncSleeper, so tests decide when time passes and a real client uses a timer thread.
#include "core/sync/Task.h"

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmere::core {

// A wait that ended because its sleeper went away, not because its time came.
class SleepCancelled : public std::runtime_error {
public:
    SleepCancelled() : std::runtime_error("sleep cancelled") { }
};

class AsyncSleeper {
public:
    virtual ~AsyncSleeper() = default;
    // Calls wake(true) once the delay has passed, or wake(false) if the sleeper is torn down first.
    // wake may be called on any thread.
    virtual void after(std::chrono::milliseconds delay, std::function<void(bool fired)> wake) = 0;
};

// Suspends the caller for the delay; throws SleepCancelled when the wait was cut short.
inline auto sleepFor(AsyncSleeper& sleeper, std::chrono::milliseconds delay) {
    struct Awaiter {
        AsyncSleeper& sleeper;
        std::chrono::milliseconds delay;
        bool fired = false;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            sleeper.after(delay, [this, h](bool f) {
                fired = f;
                h.resume();
            });
        }
        void await_resume() const {
            if (!fired) throw SleepCancelled();
        }
    };
    return Awaiter{sleeper, delay};
}

// Time that passes only when a test says so. It is also the monotonic clock of the code under test.
class ManualAsyncSleeper final : public AsyncSleeper {
public:
    ~ManualAsyncSleeper() override { cancelAll(); }

    void after(std::chrono::milliseconds delay, std::function<void(bool)> wake) override {
        requested_.push_back(delay);
        waiting_.emplace(now_ + delay, std::move(wake));
    }

    // Moves time on, waking every wait that falls due, in the order of their deadlines.
    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!waiting_.empty() && waiting_.begin()->first <= until) {
            auto node = waiting_.extract(waiting_.begin());
            now_ = node.key();
            node.mapped()(true);
        }
        now_ = until;
    }

    // Ends every wait without firing it.
    void cancelAll() {
        while (!waiting_.empty()) {
            auto node = waiting_.extract(waiting_.begin());
            node.mapped()(false);
        }
    }

    std::chrono::milliseconds now() const noexcept { return now_; }
    std::size_t waiting() const noexcept { return waiting_.size(); }
    // Every delay asked for, in order.
    const std::vector<std::chrono::milliseconds>& requested() const noexcept { return requested_; }

private:
    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, std::function<void(bool)>> waiting_;
    std::vector<std::chrono::milliseconds> requested_;
};

// Real time: one timer thread wakes the waits as they fall due; waits still pending at destruction
// are cancelled.
class ThreadAsyncSleeper final : public AsyncSleeper {
public:
    ThreadAsyncSleeper() : timer_([this] { loop(); }) { }
    ~ThreadAsyncSleeper() override {
        std::multimap<std::chrono::steady_clock::time_point, std::function<void(bool)>> left;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        timer_.join();
        left.swap(waiting_);
        for (auto& [at, wake] : left) wake(false);
    }

    void after(std::chrono::milliseconds delay, std::function<void(bool)> wake) override {
        {
            std::lock_guard lock(mutex_);
            waiting_.emplace(std::chrono::steady_clock::now() + delay, std::move(wake));
        }
        changed_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (waiting_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto due = waiting_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                changed_.wait_until(lock, due);
                continue;
            }
            auto node = waiting_.extract(waiting_.begin());
            lock.unlock();
            node.mapped()(true);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void(bool)>> waiting_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace quillmere::core
