#pragma once
// The way programs reach a keychain store: every call is awaited. A queue owns one worker thread
// that runs the store's calls one at a time, in the order they were asked, and hands each answer
// back to the asking thread through a queued call, so that thread never blocks and never runs a
// nested event loop while the desktop's prompt is up. The asking thread needs a running event
// loop. A coroutine destroyed while its call is queued or running is simply never resumed.
//
// Because one worker runs everything, a job given to run() (several store calls) is seen by every
// other call of the same queue as one step: nothing can read between its writes.
//
// stop() (also run by the destructor) ends the worker: the call in flight is asked to give up
// (Keychain::cancelCalls), calls still waiting and calls asked later answer
// KeychainFailure(quitting), and the worker is joined.
#include "platform/keychain/Keychain.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class KeychainQueue {
public:
    explicit KeychainQueue(std::shared_ptr<Keychain> store);
    ~KeychainQueue();
    KeychainQueue(const KeychainQueue&) = delete;
    KeychainQueue& operator=(const KeychainQueue&) = delete;

    QCoro::Task<std::optional<Bytes>> read(KeychainItemRef item);
    QCoro::Task<> write(KeychainItemRef item, Bytes value, std::string label);
    QCoro::Task<bool> remove(KeychainItemRef item);
    QCoro::Task<std::vector<std::string>> accounts(
        std::string service, std::optional<std::string> accessGroup, bool synchronizable);

    // Runs `job` against the store on the worker, after everything asked before it. `job` must
    // own everything it uses (it may run after the asking coroutine is gone); what it throws
    // reaches the awaiting coroutine.
    template <class R> QCoro::Task<R> run(std::function<R(Keychain&)> job) {
        // Named, not a temporary of the co_await: g++ 12 mishandles temporaries that own memory
        // there (and so every caller builds its job and its task before awaiting).
        Answer<R> answer(*this, std::move(job));
        co_return co_await std::move(answer);
    }

    void stop() noexcept;
    // True while a call runs or waits.
    bool busy() const;
    // The store itself, for tests that look at what it holds.
    const std::shared_ptr<Keychain>& store() const { return store_; }

private:
    // Jobs get the store, or nothing when the queue stopped before their turn.
    using Job = std::function<void(Keychain*)>;
    void post(Job job);

    // The asking side of one call: resumed on the asking thread's event loop unless `gone` is set
    // by then (both on that thread). `sink` is that thread's receiver of answers.
    struct Resumer {
        std::coroutine_handle<> handle;
        bool gone = false;
        // Held weakly: a thread's receiver goes when the thread ends (at exit, the main thread's
        // goes before the static objects whose queues may still answer), and an answer for it is dropped.
        std::weak_ptr<void> sink;
    };
    static std::shared_ptr<Resumer> resumerHere(std::coroutine_handle<> handle);
    // From the worker: queues the resume on the asking thread.
    static void resumeLater(std::shared_ptr<Resumer> resumer);
    friend class KeychainAnswerSink;

    template <class R> class Answer {
    public:
        Answer(KeychainQueue& queue, std::function<R(Keychain&)> job) : queue_(queue), job_(std::move(job)) { }
        // Moved only before it is awaited (the coroutine machinery takes it by value).
        Answer(Answer&&) = default;
        ~Answer() {
            if (resumer_) resumer_->gone = true;
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            resumer_ = resumerHere(handle);
            queue_.post([state = state_, job = std::move(job_), resumer = resumer_](Keychain* store) {
                std::optional<R> value;
                std::exception_ptr error;
                try {
                    if (!store) throw KeychainFailure(KeychainStatus::quitting);
                    value.emplace(job(*store));
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard lock(state->mutex);
                    state->value = std::move(value);
                    state->error = error;
                }
                resumeLater(resumer);
            });
        }
        R await_resume() {
            std::lock_guard lock(state_->mutex);
            if (state_->error) std::rethrow_exception(state_->error);
            return std::move(*state_->value);
        }

    private:
        struct State {
            std::mutex mutex;
            std::optional<R> value;
            std::exception_ptr error;
        };
        KeychainQueue& queue_;
        std::function<R(Keychain&)> job_;
        std::shared_ptr<State> state_ = std::make_shared<State>();
        std::shared_ptr<Resumer> resumer_;
    };

    struct Worker;
    std::shared_ptr<Keychain> store_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace quillmere::platform
