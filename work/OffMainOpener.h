// Runs work items one after another on a worker thread of its own and hands each result to the
// main thread through the caller's MainQueue, dropping results that are no longer wanted: every
// result after stop(), and, when asked, the result of a run a newer run has superseded. Work always
// runs; only its delivery is withheld. Queued work still runs when the opener goes away (the
// destructor waits for it), and its delivery still honours stop().
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quillmere::work {

// Where deliveries run: the host posts them as queued calls to a main-thread object, tests to a
// loop of their own. post may be called from any thread.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> block) = 0;
};

class OffMainOpener {
public:
    // The worker is named "org.quillmere.open." + label.
    OffMainOpener(const std::string& label, MainQueue& main);
    ~OffMainOpener();
    OffMainOpener(const OffMainOpener&) = delete;
    OffMainOpener& operator=(const OffMainOpener&) = delete;

    const std::string& label() const;

    // Returns at once. `work` runs on the worker, `deliver` on the main queue with its result. When
    // `work` throws, `fail` gets the exception on the main queue instead (under the same rules of
    // stop and supersession) and the worker goes on with the next item.
    template <class Work, class Deliver, class Fail>
    void run(bool skipIfSuperseded, Work work, Deliver deliver, Fail fail) {
        using Result = std::decay_t<std::invoke_result_t<Work&>>;
        const std::int64_t ticket = submit();
        enqueue([state = state_, main = main_, skipIfSuperseded, ticket, work = std::move(work),
                    deliver = std::move(deliver), fail = std::move(fail)]() mutable {
            std::shared_ptr<Result> result;
            std::exception_ptr failure;
            try {
                result = std::make_shared<Result>(work());
            } catch (...) {
                failure = std::current_exception();
            }
            if (!wanted(*state, ticket, skipIfSuperseded)) return;
            main->post([state, deliver = std::move(deliver), fail = std::move(fail), result, failure]() mutable {
                if (isStopped(*state)) return;
                if (failure)
                    fail(failure);
                else
                    deliver(std::move(*result));
            });
        });
    }
    // The same for work that is not expected to throw: a failure still ends only its own item, and
    // nothing is delivered for it.
    template <class Work, class Deliver> void run(bool skipIfSuperseded, Work work, Deliver deliver) {
        run(skipIfSuperseded, std::move(work), std::move(deliver), [](std::exception_ptr) {});
    }

    // From now on no result is delivered; there is no way back.
    void stop();
    // Blocks until every work item submitted before the call has run. Deliveries already handed to
    // the main queue are not waited for. Never call it from a work item of the same opener.
    void drain();

private:
    struct State;
    std::int64_t submit();
    void enqueue(std::function<void()> item);
    static bool wanted(State& state, std::int64_t ticket, bool skipIfSuperseded);
    static bool isStopped(State& state);

    std::shared_ptr<State> state_;
    MainQueue* main_;
};

}  // namespace quillmere::work
