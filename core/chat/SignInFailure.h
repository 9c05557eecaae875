// A failed sign-in as a short message for the user and one diagnostic log line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::core {

// An error that carries its own text for the user.
struct PlainSignInError {
    std::string plainMessage;
    bool operator==(const PlainSignInError&) const = default;
};

// A failure of the transport: the request never got an answer (offline, timed out ...).
struct NetworkSignInError {
    std::int64_t code = 0;
    std::string description;
    bool operator==(const NetworkSignInError&) const = default;
};

// Any other error, with its domain, code and text.
struct OtherSignInError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    bool operator==(const OtherSignInError&) const = default;
};

using SignInError = std::variant<PlainSignInError, NetworkSignInError, OtherSignInError>;

namespace SignInFailure {

inline constexpr std::string_view generic = "Could not sign in. Try again.";
inline constexpr std::string_view offline = "Could not reach Quillmere. Check your connection and try again.";
// The domain a transport failure is logged under.
inline constexpr std::string_view networkDomain = "NSURLErrorDomain";

using LogSink = std::function<void(std::string_view line)>;

std::string message(const SignInError& error);
// Writes "[sign-in] <from> failed: <domain> <code> <description>" to the sink, with the description
// redacted (see redactedDescription), and returns message(error).
std::string describe(const SignInError& error, std::string_view from, const LogSink& log);
// The description as it may be logged: its first line, web addresses without query or fragment,
// and long token-like runs replaced by "[redacted]"; at most 200 characters.
std::string redactedDescription(std::string_view description);

}  // namespace SignInFailure

}  // namespace quillmere::core
