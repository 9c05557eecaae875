#pragma once

// This computer's sign-in to the cloud project and its small client of the document database.
//
// The pairing service hands over a one-time custom token; signIn exchanges it for an ID token and a
// refresh token. idToken() gives out the cached ID token while more than 300 s of it are left and
// renews it at the token service otherwise. The session never stores the refresh token anywhere but
// in memory: whoever receives one from signIn keeps it in the keychain.
//
// The document client reads, writes and updates plain documents by path, converting plain JSON values
// to the database's typed values and back.
//
// All operations run on the main thread. Their network waits let other calls in: concurrent idToken()
// calls are not joined, each sends its own refresh, and the last reply to arrive is the one kept.
// Nothing here retries; transport failures reach the caller as HostError with their transport code.

#include "host/cloud/Cancellation.h"
#include "host/HostError.h"
#include "platform/clock/Clock.h"
#include "host/core-link/HostConfig.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class HostLog;

class FirebaseSession final {
public:
    // A field map of plain values: null, Boolean, integer, double, text, array, object.
    using Fields = nlohmann::json::object_t;

    // Failures are HostError: signInRevoked when the sign-in is gone for good (no refresh token, or the
    // token service refused it for a revocation code); signInFailed for any other failure of a sign-in,
    // refresh or document request. Both carry the finished English sentence that callers show or log.

    struct Options {
        platform::Clock* clock = nullptr;                  // the current time; required, given by the owner
        HostLog* log = nullptr;                            // where notable outcomes are logged; none when null
        std::chrono::milliseconds requestTimeout{60'000};  // each request's own time-out
        std::chrono::milliseconds sessionTimeout{30'000};  // the network manager's default
    };

    static constexpr const char* identityHost = "identitytoolkit.googleapis.com";
    static constexpr const char* secureTokenHost = "securetoken.googleapis.com";
    static constexpr const char* documentHost = "firestore.googleapis.com";
    static constexpr std::chrono::seconds refreshMargin{300};
    static constexpr double defaultLifetime = 3600;
    static constexpr double maximumLifetime = 86'400;  // a longer "expiresIn" is not believed

    FirebaseSession(HostConfig config, std::optional<std::string> refreshToken, Options options);
    ~FirebaseSession();
    FirebaseSession(const FirebaseSession&) = delete;
    FirebaseSession& operator=(const FirebaseSession&) = delete;

    // Exchanges the pairing's custom token for a sign-in; returns the new refresh token.
    QCoro::Task<std::string> signIn(std::string customToken);
    // An ID token with more than 300 s of validity left, refreshed first when needed.
    QCoro::Task<std::string> idToken();
    // Drops the cached ID token so that the next idToken() refreshes.
    void forgetIDToken();
    // Replaces the refresh token (none signs out) and forgets the ID token.
    void reload(std::optional<std::string> refreshToken);
    bool isSignedIn() const { return refreshToken_.has_value(); }
    // The refresh token in use, which the token service may have replaced since the sign-in.
    const std::optional<std::string>& currentRefreshToken() const { return refreshToken_; }

    // Replaces the whole document at the path with the fields, creating it when missing.
    QCoro::Task<void> write(std::string path, Fields fields);
    // The document's fields, or none when it does not exist or access was refused.
    QCoro::Task<std::optional<Fields>> read(std::string path);
    // The same read for a decision that costs the pairing: only the document service's own
    // not-found reply for this document answers none; a refusal, or a 404 from anything else
    // (a proxy, another route), throws HostError(signInFailed).
    QCoro::Task<std::optional<Fields>> readConfirmed(std::string path);
    // Changes only the given top-level fields of an existing document; returns the document's fields
    // after the change, or none when it does not exist, the precondition failed or access was refused.
    QCoro::Task<std::optional<Fields>> update(std::string path, Fields fields);

    // The address of an identity or token request (path such as "v1/token" at a service host).
    std::string serviceURL(const std::string& path, const std::string& host) const;
    // The address of a document path with a query text ("" or starting with "?"). Each path segment is
    // percent-encoded; an empty, "." or ".." segment is refused with HostError(signInFailed).
    std::string documentURL(const std::string& path, const std::string& query) const;
    // Stores a received ID token; the lifetime comes from the reply's expiry member (text or number).
    void keepIDToken(std::string token, const nlohmann::json* expiresIn);
    // The lifetime in seconds that an expiry member gives: a finite positive number up to
    // maximumLifetime, read from decimal text or a JSON number; anything else gives defaultLifetime.
    static double lifetimeOf(const nlohmann::json* expiresIn);
    // The message of a REST error reply: error.message, else error as text, else "unknown error".
    static std::string errorMessage(const nlohmann::json& reply);

    // Plain values to the database's typed values and back. Encoding refuses a double that is not
    // finite with HostError(signInFailed); decoding never fails (see the table in the source).
    static nlohmann::json encodeValue(const nlohmann::json& value);
    static nlohmann::json encodeFields(const Fields& fields);
    static nlohmann::json decodeValue(const nlohmann::json& typed);
    static Fields decodeFields(const nlohmann::json& fields);

    // At quit: every request out ends now with HostError::Code::cancelled, and every later one at
    // once, so the callers waiting on them unwind while their objects still live.
    void endRequests() { ending_.cancel(); }

    std::chrono::system_clock::time_point idTokenExpiry() const { return idTokenExpiry_; }

private:
    std::chrono::system_clock::time_point now() const;
    void log(const std::string& text) const;
    // Replaces every secret this session holds (and the extra one), wherever it appears in the text.
    std::string redacted(std::string text, const std::string& extra = {}) const;
    // Logs a 404 or 403 answer to a document request and says whether it was one.
    bool logAbsence(const char* operation, const std::string& path, int status) const;
    QCoro::Task<std::string> refresh();
    struct DocumentReply {
        int status = 0;
        nlohmann::json object;  // the reply body when it is a JSON object, else an empty object
    };
    QCoro::Task<DocumentReply> documentRequest(
        const std::string& path, const std::string& query, const char* method, const Fields* fields);

    HostConfig config_;
    std::unique_ptr<QNetworkAccessManager> http_;
    Cancellation ending_;
    std::optional<std::string> refreshToken_;
    std::optional<std::string> idToken_;
    std::chrono::system_clock::time_point idTokenExpiry_;
    std::uint64_t signInGeneration_ = 0;  // counts sign-ins and reloads; a refresh begun before one keeps nothing
    Options options_;
};

}  // namespace quillmere::host
