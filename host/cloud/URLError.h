#pragma once

// The transport error of the host's cloud clients: what went wrong on the way, never the address or
// the request itself (addresses carry the web API key in their query). The account calls of the web
// API also use two of its codes on their own: badURL (a base they may not talk to) and
// badServerResponse (the service's reply failed its checks).

#include <exception>
#include <string>

namespace quillmere::host {

class URLError : public std::exception {
public:
    enum class Code {
        badURL,
        badServerResponse,
        timedOut,
        cannotConnectToHost,
        networkConnectionLost,
        cannotFindHost,
        secureConnectionFailed,
        cancelled,
        unknown,
    };

    explicit URLError(Code code);

    Code code() const { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

    static std::string toString(Code code);  // the code's name, such as "timedOut"

private:
    Code code_;
    std::string message_;
};

}  // namespace quillmere::host
