#pragma once
// The outbox's transport for tests: posts each batch as a BatchRequest to "<origin>/api/batch" over
// an HTTPTransport, on a thread of its own so the outbox's executor stays free while it waits. No
// answer (a reset, a cut-off reply, a time-out) is a TransportError; an HTTP error status or a reply
// that is not a BatchResponse is another error.
#include "core/share-delivery/HTTPTransport.h"
#include "core/sync/Outbox.h"

#include <chrono>
#include <optional>
#include <string>

namespace quillmere::testing {

class BatchTransport final : public core::MutationTransport {
public:
    BatchTransport(core::HTTPTransport& http, std::string origin, std::optional<std::string> idToken,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    core::Task<std::vector<core::BatchResult>> send(std::vector<core::Mutation> batch) override;

    // The blocking exchange itself.
    std::vector<core::BatchResult> post(const std::vector<core::Mutation>& batch);

private:
    core::HTTPTransport& http_;
    std::string origin_;
    std::optional<std::string> idToken_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmere::testing
