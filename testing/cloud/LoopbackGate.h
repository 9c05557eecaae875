#pragma once

// A gate of the loopback cloud: requests of one route (and, when given, of a test's choosing) stop on
// the server when they arrive and go on only when the test lets them, one at a time. A test arranges
// an exact interleaving of several clients' requests this way, with no timing in it: it waits until
// the requests it wants have arrived (waiting()), then releases them in the order it wants; release()
// returns once the cloud has answered the released request, so the cloud's state already shows it.
//
// Thread-safe. The cloud opens every gate when it shuts down, so no request is left waiting.

#include "testing/cloud/LoopbackCloud.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::testing {

class RequestGate {
public:
    using Match = std::function<bool(const LoopbackCloud::Request&)>;

    RequestGate(std::string route, Match match) : route_(std::move(route)), match_(std::move(match)) { }

    // The requests waiting at the gate now, in arrival order.
    std::size_t waiting() const;
    std::vector<LoopbackCloud::Request> waitingRequests() const;
    // Lets the first waiting request that `which` accepts (the first of all without one) go on and
    // returns when the cloud has answered it; false when no such request waits.
    bool release(const Match& which = {});
    // Lets every request through from now on, those waiting included.
    void open();
    // How many requests passed the gate and were answered.
    std::size_t answered() const;

    // The cloud's side: blocks a matching request until it is released; the returned handle marks
    // the request answered when it goes.
    std::shared_ptr<void> pass(const std::string& route, const LoopbackCloud::Request& request);

private:
    struct Entry {
        std::uint64_t id = 0;
        LoopbackCloud::Request request;
        bool released = false;
        bool done = false;
    };
    void finish(std::uint64_t id);

    std::string route_;
    Match match_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;  // waiting, released and not yet answered
    std::uint64_t next_ = 0;
    std::size_t answered_ = 0;
    bool open_ = false;
};

}  // namespace quillmere::testing
