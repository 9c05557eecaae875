#pragma once

// The library's HTTPTransport for tests: a cpp-httplib client for plain http addresses, such as the
// loopback cloud's. Each send opens its own connection and closes it when the answer is read.
// Redirects are followed by the transport itself, so every hop passes the request's address guard.
// Every send is recorded (method and address), so a test can tell which requests were made.

#include "core/share-delivery/HTTPTransport.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillmere::testing {

class LoopbackTransport final : public core::HTTPTransport {
public:
    core::HTTPResult send(const core::HTTPRequest& request) override;

    // "METHOD url" of every connection made, redirect hops included, in order.
    std::vector<std::string> sent() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

}  // namespace quillmere::testing
