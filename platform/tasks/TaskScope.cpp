#include "platform/tasks/TaskScope.h"

#include <utility>

namespace quillmere::platform {

struct TaskScope::State {
    bool cancelled = false;
    std::uint64_t next = 1;
    std::map<std::uint64_t, QCoro::Task<>> tasks;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::vector<std::coroutine_handle<>> waiters;
};

TaskScope::TaskScope() : state_(std::make_shared<State>()) { }

TaskScope::~TaskScope() {
    cancel();
    // A coroutine still running after its waits were resumed holds the state itself; dropping the
    // tasks here leaves it to end on its own, and it finds no scope to report to.
    auto tasks = std::move(state_->tasks);
    state_->waiters.clear();
}

void TaskScope::start(QCoro::Task<> task) {
    if (task.isReady()) return;  // ended before it was handed over: its frame goes with `task`
    const auto id = state_->next++;
    auto wrapper = run(state_, std::move(task), id);
    if (!wrapper.isReady()) state_->tasks.emplace(id, std::move(wrapper));
}

QCoro::Task<> TaskScope::run(std::shared_ptr<State> state, QCoro::Task<> task, std::uint64_t id) {
    try {
        co_await task;
    } catch (...) {
        // Nobody awaits a started coroutine: its error (TaskCancelled included) ends it here.
    }
    // Dropping our own task is safe while it runs: QCoro frees the frame when it has finished.
    auto self = state->tasks.extract(id);
    if (state->tasks.empty() && !state->waiters.empty()) {
        auto waiters = std::exchange(state->waiters, {});
        for (auto waiter : waiters) waiter.resume();
    }
}

void TaskScope::cancel() {
    state_->cancelled = true;
    // One at a time, because a resumed coroutine drops or adds links while this runs.
    auto state = state_;
    while (!state->callbacks.empty()) {
        auto node = state->callbacks.extract(state->callbacks.begin());
        node.mapped()();
    }
}

bool TaskScope::cancelled() const { return state_->cancelled; }

std::size_t TaskScope::running() const { return state_->tasks.size(); }

namespace {

struct WaitAwaiter {
    std::vector<std::coroutine_handle<>>& waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiters.push_back(handle); }
    void await_resume() const noexcept { }
};

}  // namespace

QCoro::Task<> TaskScope::wait() {
    if (state_->tasks.empty()) co_return;
    auto state = state_;
    co_await WaitAwaiter{state->waiters};
}

TaskScope::CancelLink TaskScope::onCancel(std::function<void()> callback) {
    if (state_->cancelled) {
        callback();
        return {};
    }
    const auto id = state_->next++;
    state_->callbacks.emplace(id, std::move(callback));
    return CancelLink(state_, id);
}

TaskScope::CancelLink::CancelLink(CancelLink&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) { }

TaskScope::CancelLink& TaskScope::CancelLink::operator=(CancelLink&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

TaskScope::CancelLink::~CancelLink() { reset(); }

void TaskScope::CancelLink::reset() {
    if (auto state = state_.lock()) state->callbacks.erase(id_);
    state_.reset();
    id_ = 0;
}

void TaskScope::SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    timer_ = clock_.start(delay_, [this, handle] {
        link_.reset();
        handle.resume();
    });
    link_ = scope_.onCancel([this, handle] {
        timer_.reset();
        cancelled_ = true;
        handle.resume();
    });
}

void TaskScope::SleepAwaiter::await_resume() const {
    if (cancelled_ || scope_.cancelled()) throw TaskCancelled();
}

}  // namespace quillmere::platform
