#pragma once
// The library's way onto the network. The library never opens a socket: its callers hand it an
// HTTPTransport (QtNetwork in the programs, a loopback client in tests), a Sleeper for its pauses and
// a CancelFlag to stop it. One send is one blocking exchange; callers run it off the UI thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::core {

// Set once by whoever wants the work stopped; read by requests in flight and by pauses.
class CancelFlag {
public:
    void cancel() noexcept { cancelled_.store(true); }
    bool cancelled() const noexcept { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // No body, bytes held here, or a file whose bytes are streamed as they are sent.
    std::variant<std::monostate, std::string, std::filesystem::path> body;
    // The longest wait for further data and the longest whole exchange, both.
    std::chrono::milliseconds timeout{60000};
    // Called with the total body bytes sent so far, from any thread.
    std::function<void(std::int64_t)> uploadProgress;
    std::shared_ptr<const CancelFlag> cancel;
    // The answer's body is read at most this far; the rest is not read.
    std::size_t maxBodyBytes = 1 << 20;
    // When set, asked with the status and headers before the body is read; false leaves the body
    // unread (the answer then has no body).
    std::function<bool(int status, const std::vector<std::pair<std::string, std::string>>& headers)> acceptAnswer;
    // When set, each piece of the answer's body is handed here as it arrives (and still kept up to
    // maxBodyBytes); returning false stops reading.
    std::function<bool(std::string_view)> bodyChunk;
    // Redirects followed before the answer is taken as it is.
    int maxRedirects = 0;
    // When set, asked with the numeric address and port before every connection (each redirect hop
    // too); false refuses the connection, and the send fails.
    std::function<bool(const std::string& address, int port)> allowAddress;
};

struct HTTPResponse {
    int status = 0;  // 0 when the answer is not an HTTP answer
    std::string finalURL;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool bodyCut = false;  // reading stopped before the body's end (the cap or bodyChunk)

    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// No answer: the connection failed, timed out, was refused by allowAddress or was cancelled.
struct HTTPFailure {
    std::string description;
};

// The outcome of one send: the answer, or the failure that left none. (Shaped like std::expected,
// which not every compiler of the tree has.)
class HTTPResult {
public:
    HTTPResult(HTTPResponse response) : value_(std::move(response)) { }
    HTTPResult(HTTPFailure failure) : value_(std::move(failure)) { }

    bool has_value() const noexcept { return std::holds_alternative<HTTPResponse>(value_); }
    explicit operator bool() const noexcept { return has_value(); }
    HTTPResponse& value() { return std::get<HTTPResponse>(value_); }
    const HTTPResponse& value() const { return std::get<HTTPResponse>(value_); }
    HTTPResponse& operator*() { return value(); }
    const HTTPResponse& operator*() const { return value(); }
    HTTPResponse* operator->() { return &value(); }
    const HTTPResponse* operator->() const { return &value(); }
    const HTTPFailure& error() const { return std::get<HTTPFailure>(value_); }

private:
    std::variant<HTTPResponse, HTTPFailure> value_;
};

class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual HTTPResult send(const HTTPRequest& request) = 0;
};

// Pauses between retries. A pause that ends early because the flag was set is not an error.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(std::chrono::milliseconds duration, const CancelFlag* cancel) = 0;
    // Waits on the monotonic clock.
    static Sleeper& system();
};

}  // namespace quillmere::core
