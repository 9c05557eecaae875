#pragma once
// Lets callers wait for the end of a round of work that another caller drives, so work asked for
// many times over runs once at a time instead of once per asking. A waiter resumes from the event
// loop, after the driver has moved on, with the round's answer; when the owner goes away every
// waiter is let go with `false`.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillmere::host {

class RoundWaiters {
    struct Shared;

public:
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Shared> shared, std::uint64_t round) : shared_(std::move(shared)), round_(round) { }
        bool await_ready() const noexcept { return shared_->closed || shared_->finished >= round_; }
        void await_suspend(std::coroutine_handle<> handle) {
            handle_ = handle;
            shared_->waiting.push_back(this);
        }
        bool await_resume() const noexcept { return answer_; }

    private:
        friend class RoundWaiters;
        std::shared_ptr<Shared> shared_;
        std::uint64_t round_;
        std::coroutine_handle<> handle_;
        bool answer_ = false;
    };

    RoundWaiters() : shared_(std::make_shared<Shared>()) { }
    ~RoundWaiters() { close(); }
    RoundWaiters(const RoundWaiters&) = delete;
    RoundWaiters& operator=(const RoundWaiters&) = delete;

    // Lets every waiter go with `false`, now and from now on (the owner is ending its work).
    void close() {
        shared_->closed = true;
        wake([](const Awaiter&) { return true; }, false);
    }
    // Suspends until the round numbered `round` has finished (at once when it already has).
    Awaiter endOf(std::uint64_t round) { return Awaiter(shared_, round); }
    // The round numbered `round` is over with `answer`: its waiters, and those of earlier rounds, go.
    void finished(std::uint64_t round, bool answer) {
        if (round > shared_->finished) shared_->finished = round;
        wake([round](const Awaiter& a) { return a.round_ <= round; }, answer);
    }

private:
    struct Shared {
        std::uint64_t finished = 0;
        bool closed = false;
        std::vector<Awaiter*> waiting;
    };

    template <class Pred> void wake(Pred due, bool answer) {
        std::vector<std::coroutine_handle<>> ready;
        std::erase_if(shared_->waiting, [&](Awaiter* a) {
            if (!due(*a)) return false;
            a->answer_ = answer;
            ready.push_back(a->handle_);
            return true;
        });
        for (auto handle : ready) {
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [handle] { handle.resume(); }, Qt::QueuedConnection);
            else
                handle.resume();
        }
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace quillmere::host
