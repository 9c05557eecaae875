/*
 * Posts a batch of mutations over HTTP and turns each way it can go wrong into one of two kinds of
 * error. The coroutine send suspends on an awaiter, whose thread runs the blocking post, stores
 * its results or exception and then resumes send, which returns or rethrows them. The HTTP
 * transport is held by reference, so it must outlive every exchange still under way.
 */
#include "testing/sync/BatchTransport.h"

#include "core/documents/CoreError.h"
#include "core/documents/WireCoding.h"

#include <coroutine>
#include <exception>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {

namespace {

// Runs the blocking exchange on a thread of its own and resumes the awaiting coroutine there.
struct OnOwnThread {
    BatchTransport& transport;
    const std::vector<core::Mutation>& batch;
    std::vector<core::BatchResult> results{};
    std::exception_ptr error{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        std::thread([this, h] {
            try {
                results = transport.post(batch);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is carried
                // over to await_resume.
                error = std::current_exception();
            }
            // Must stay the last step: the resumed coroutine may finish and destroy its frame, and
            // this awaiter with it.
            h.resume();
        }).detach();
    }
    std::vector<core::BatchResult> await_resume() {
        if (error) std::rethrow_exception(error);
        return std::move(results);
    }
};

}  // namespace

BatchTransport::BatchTransport(core::HTTPTransport& http, std::string origin, std::optional<std::string> idToken,
    std::chrono::milliseconds timeout)
    : http_(http), origin_(std::move(origin)), idToken_(std::move(idToken)), timeout_(timeout) { }

core::Task<std::vector<core::BatchResult>> BatchTransport::send(std::vector<core::Mutation> batch) {
    co_return co_await OnOwnThread{*this, batch};
}

std::vector<core::BatchResult> BatchTransport::post(const std::vector<core::Mutation>& batch) {
    core::HTTPRequest request;
    request.method = "POST";
    request.url = origin_ + "/api/batch";
    request.headers.emplace_back("Content-Type", "application/json");
    if (idToken_) request.headers.emplace_back("Authorization", "Bearer " + *idToken_);
    request.body = core::wire::encode(core::BatchRequest(batch));
    request.timeout = timeout_;
    auto answer = http_.send(request);
    if (!answer) throw core::TransportError(answer.error().description);
    // Checked before the status, so a truncated reply counts as no answer even when its status is
    // 200.
    if (answer->bodyCut) throw core::TransportError("the reply was cut off");
    if (answer->status != 200)
        throw std::runtime_error("the batch was refused with HTTP " + std::to_string(answer->status));
    try {
        return core::wire::decode<core::BatchResponse>(answer->body).results;
    } catch (const core::CoreError& e) {
        throw std::runtime_error(std::string("the batch reply is not a batch response: ") + e.what());
    }
}

}  // namespace quillmere::testing
