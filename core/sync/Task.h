#pragma once
// The coroutine task of the client sync and voice code, and the serial executors it runs on.
//
// A Task<T> is lazy: nothing runs until it is awaited (or handed to `spawn`). Code that must have an
// object to itself runs on one `SerialExecutor`: it first awaits `on(executor)`, and after every wait
// on something outside (a transport, a sleeper) it awaits `on(executor)` again, so its steps between
// waits never overlap with another operation's.
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quillmere::core {

template <class T> class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation{};
    std::exception_ptr error{};

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            if (auto c = h.promise().continuation) return c;
            return std::noop_coroutine();
        }
        void await_resume() noexcept { }
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T> struct TaskPromise : TaskPromiseBase {
    std::optional<T> value{};
    Task<T> get_return_object() noexcept;
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept { }
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <class T = void> class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> h) noexcept : handle_(h) { }
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) { }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    std::coroutine_handle<promise_type> handle_{};
};

namespace detail {
template <class T> Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// A coroutine that starts at once and frees itself at its end: the root of a spawned task.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        void unhandled_exception() noexcept { std::terminate(); }
    };
};
}  // namespace detail

// Runs one piece of work after another, never two at once.
class SerialExecutor {
public:
    virtual ~SerialExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// Resumes the awaiting coroutine as a piece of work of the executor.
inline auto on(SerialExecutor& executor) {
    struct Awaiter {
        SerialExecutor& executor;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            executor.post([h] { h.resume(); });
        }
        void await_resume() const noexcept { }
    };
    return Awaiter{executor};
}

// Starts a task without awaiting it. `done` (if given) receives the task's exception, or null.
inline void spawn(Task<void> task, std::function<void(std::exception_ptr)> done = {}) {
    [](Task<void> t, std::function<void(std::exception_ptr)> d) -> detail::Detached {
        std::exception_ptr error;
        try {
            co_await t;
        } catch (...) {
            error = std::current_exception();
        }
        if (d) d(error);
    }(std::move(task), std::move(done));
}

// Blocks the calling thread until the task has finished, and gives its result or throws its error.
// For threads other than the one the task runs on; never call it on the task's own executor.
template <class T> T blockingWait(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    spawn(
        [](Task<T> t, std::promise<T>& p) -> Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                p.set_value();
            } else {
                p.set_value(co_await t);
            }
        }(std::move(task), promise),
        [&](std::exception_ptr e) {
            if (e) promise.set_exception(e);
        });
    return future.get();
}

// An executor that tests pump by hand: work runs only inside runPending.
class ManualExecutor final : public SerialExecutor {
public:
    void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
    // Runs queued work, including work queued meanwhile, until none is left; returns how many ran.
    std::size_t runPending() {
        std::size_t ran = 0;
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
            ++ran;
        }
        return ran;
    }
    bool idle() const noexcept { return queue_.empty(); }

private:
    std::deque<std::function<void()>> queue_;
};

// An executor with one worker thread of its own; work still queued at destruction runs first.
class ThreadExecutor final : public SerialExecutor {
public:
    ThreadExecutor() : worker_([this] { loop(); }) { }
    ~ThreadExecutor() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        worker_.join();
    }
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quillmere::core
