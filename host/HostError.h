#pragma once
// The one error the host's services throw: a code callers act on, the finished sentence the user
// sees (or the log keeps), and for some codes a status (the HTTP status of a service reply, the
// keychain status of a keychain call). The sentence never holds a secret, a token or an address
// with its key: whoever builds one from outside text redacts it first.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quillmere::host {

class HostError : public std::exception {
public:
    enum class Code {
        // Transport of a cloud request.
        badURL,
        badServerResponse,
        timedOut,
        cannotConnectToHost,
        networkConnectionLost,
        cannotFindHost,
        secureConnectionFailed,
        cancelled,
        transportFailed,
        // The service's web API refused (status: the HTTP status, 0 when no HTTP reply).
        apiRefused,
        // A request body that cannot be written, or a reply record that does not decode.
        badRecord,
        // The cloud sign-in is gone for good, or a sign-in, refresh or document request failed.
        signInRevoked,
        signInFailed,
        // A keychain call failed (status: the keychain status).
        keychainFailed,
        // The agent runtime could not be started.
        coreStartFailed,
        // The board's start-over flow.
        startOverFailed,
        startOverNotConfirmed,
        startOverNoKey,
        // The tools catalog refused or could not do what was asked (its file, folders, secrets).
        toolsFailed,
        // The encrypted board's item tree: not usable now, a record or key outside its rules, a write
        // whose revision does not follow the stored one.
        orvoUnavailable,
        orvoInvalid,
        orvoConflict,
        // A creation record outside its rules; creations that cannot be stored on this board, or a
        // creation file path that cannot be built.
        creationInvalid,
        creationUnavailable,
        // The creation file client: a path or arguments it does not send, a 409 from the service,
        // any other refusal or a reply that is not HTTP.
        creationFilesInvalid,
        creationFilesConflict,
        creationFilesUnavailable,
        // The canvas script bridge, with its finished message.
        canvasBridgeFailed,
        // A clip capture: failed (its sentence is shown as it is), the region cancelled by the user
        // (never shown), a window capture without a window.
        clipFailed,
        clipCancelled,
        clipNoWindow,
    };

    HostError(Code code, std::string message, std::int32_t status = 0)
        : code_(code), status_(status), message_(std::move(message)) { }
    // A transport error with its standard sentence.
    explicit HostError(Code code);

    Code code() const noexcept { return code_; }
    std::int32_t status() const noexcept { return status_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // The board steps' refusal when something they rely on changed or is missing (startOverNoKey).
    static HostError noKey();
    // A keychain failure: "Keychain <op> failed: <status text, or unknown> (<status>)".
    static HostError keychain(std::int32_t status, const std::string& op);

    friend bool operator==(const HostError& a, Code b) noexcept { return a.code_ == b; }
    // Names the error type of a code (for the ThrowsCode test matcher).
    friend HostError errorTypeOf(Code) noexcept;

private:
    Code code_;
    std::int32_t status_;
    std::string message_;
};

// The code's name, such as "timedOut".
std::string_view toString(HostError::Code code) noexcept;

}  // namespace quillmere::host
