#pragma once
// The owner of an object's coroutines. A coroutine the object starts and does not await itself is
// handed to the object's scope; quitting (or dropping the object) cancels the scope, which ends
// every wait that listens to it, so each coroutine unwinds through its own destructors instead of
// staying suspended with its frame on the heap. A wait that should end at cancel is a scope's
// sleep or a leaf that registers with onCancel() (an aborted request, a killed child).
//
// Ending is cooperative: QCoro frames await one another, and destroying a frame that an inner
// coroutine will still resume would resume freed memory. So cancel() resumes the waits, and the
// coroutines end by throwing TaskCancelled (or any error their leaf gives) out of them.
// Lives on one thread, the one its coroutines run on.

#include "platform/clock/Clock.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quillmere::platform {

// What a scope's waits throw once the scope is cancelled.
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "the task was cancelled"; }
};

class TaskScope {
    struct State;

public:
    TaskScope();
    // Cancels; whatever has not ended by then holds only the scope's shared state, never the scope.
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Takes ownership of a started coroutine. Its errors end it and go no further: nobody awaits it.
    void start(QCoro::Task<> task);

    // Resumes every wait registered with the scope; later waits of a cancelled scope throw at once.
    // Cancelling twice is the same as once.
    void cancel();
    bool cancelled() const;

    // Coroutines started and not yet ended.
    std::size_t running() const;
    // Resumes once no coroutine of the scope is running (at once when none is).
    QCoro::Task<> wait();

    // Runs `callback` once at cancel unless the link is dropped first. A leaf holds the link for as
    // long as its wait lasts, and the callback ends that wait (aborts, kills, resumes).
    class CancelLink {
    public:
        CancelLink() = default;
        CancelLink(CancelLink&& other) noexcept;
        CancelLink& operator=(CancelLink&& other) noexcept;
        ~CancelLink();
        void reset();

    private:
        friend class TaskScope;
        CancelLink(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) { }
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    CancelLink onCancel(std::function<void()> callback);

    // co_await scope.sleep(clock, d): suspends until `clock` has moved on by `d`; throws
    // TaskCancelled when the scope is cancelled before or during the wait.
    class SleepAwaiter {
    public:
        SleepAwaiter(TaskScope& scope, Clock& clock, Millis delay) : scope_(scope), clock_(clock), delay_(delay) { }
        // Moved only before it suspends (the coroutine machinery may); it is pinned from then on.
        SleepAwaiter(SleepAwaiter&&) = default;
        bool await_ready() const noexcept { return scope_.cancelled() || delay_.count() <= 0; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const;

    private:
        TaskScope& scope_;
        Clock& clock_;
        Millis delay_;
        std::unique_ptr<Timer> timer_;
        CancelLink link_;
        bool cancelled_ = false;
    };
    SleepAwaiter sleep(Clock& clock, Millis delay) { return SleepAwaiter(*this, clock, delay); }

private:
    static QCoro::Task<> run(std::shared_ptr<State> state, QCoro::Task<> task, std::uint64_t id);
    std::shared_ptr<State> state_;
};

}  // namespace quillmere::platform
