/*
 * One worker thread takes closures from a first-in, first-out queue; the closures made by run ask
 * wanted and isStopped whether a result may still go out. Two locks split the state: queueLock
 * covers the queue and quitting, lock covers the ticket count and stopped. The destructor sets
 * quitting, wakes the worker and joins it.
 */
#include "work/OffMainOpener.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quillmere::work {

struct OffMainOpener::State {
    std::string label;

    // Guards submitted and stopped only; never held while a closure runs.
    std::mutex lock;
    std::int64_t submitted = 0;
    bool stopped = false;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    bool quitting = false;
    std::thread worker;
};

OffMainOpener::OffMainOpener(const std::string& label, MainQueue& main)
    : state_(std::make_shared<State>()), main_(&main) {
    state_->label = "org.quillmere.open." + label;
    State& s = *state_;
    // A plain reference is enough because the destructor joins the worker before state_ is
    // released.
    s.worker = std::thread([&s] {
        for (;;) {
            std::function<void()> item;
            {
                std::unique_lock guard(s.queueLock);
                s.queueChanged.wait(guard, [&] { return s.quitting || !s.queue.empty(); });
                // An empty queue here means quitting is set, as the wait cannot otherwise end with
                // nothing queued.
                if (s.queue.empty()) return;
                item = std::move(s.queue.front());
                s.queue.pop_front();
            }
            // Runs with queueLock released, so an item can enqueue further ones.
            item();
        }
    });
}

OffMainOpener::~OffMainOpener() {
    {
        std::lock_guard guard(state_->queueLock);
        state_->quitting = true;
    }
    state_->queueChanged.notify_all();
    // What was queued still runs; the loop ends once the queue is empty.
    state_->worker.join();
}

const std::string& OffMainOpener::label() const { return state_->label; }

std::int64_t OffMainOpener::submit() {
    std::lock_guard guard(state_->lock);
    return ++state_->submitted;
}

void OffMainOpener::enqueue(std::function<void()> item) {
    {
        std::lock_guard guard(state_->queueLock);
        state_->queue.push_back(std::move(item));
    }
    state_->queueChanged.notify_one();
}

bool OffMainOpener::wanted(State& state, std::int64_t ticket, bool skipIfSuperseded) {
    std::lock_guard guard(state.lock);
    if (state.stopped) return false;
    // With tickets 3 and 4 handed out, ticket 3 is dropped only if its run asked for skipping.
    return !(skipIfSuperseded && ticket != state.submitted);
}

bool OffMainOpener::isStopped(State& state) {
    std::lock_guard guard(state.lock);
    return state.stopped;
}

void OffMainOpener::stop() {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
}

void OffMainOpener::drain() {
    std::promise<void> done;
    auto reached = done.get_future();
    // The queue keeps its order, so once this marker runs every earlier item has finished.
    enqueue([&done] { done.set_value(); });
    reached.wait();
}

}  // namespace quillmere::work
