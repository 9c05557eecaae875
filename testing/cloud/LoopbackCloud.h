#pragma once

// A stand-in for the cloud that the host talks to, served on 127.0.0.1 at a free port so that no test
// ever reaches the internet. It plays the identity service (custom-token sign-in), the secure-token
// service (refresh), the document database's REST interface (get and patch with field masks and the
// exists precondition) and the service's own web API. Every request is recorded, and a test can script
// replies and faults per route. The server runs on its own threads; every public call is thread-safe.
//
// Routes are named by short strings so that later additions stay a few lines:
//   "signIn", "refresh"                     identity and secure-token requests
//   "document.get", "document.patch"        document REST requests
//   "api/host/pair/begin", ...              web API requests, named by their path without the leading "/"
//   "api/batch"                             the mutation batch endpoint (applies mutations by id)
//   "storage.get", "storage.upload"         cloud storage object metadata and multipart upload
//
// Adding a service: register its pattern with a route name in the constructor, give handle() a branch
// that answers it from the state kept here, and it is recorded and scriptable like the others.
// Requests no route matches are recorded with the route "" and answered 404.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <shared_mutex>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillmere::testing {

class RequestGate;

class LoopbackCloud {
public:
    // What the client sent, as it arrived.
    struct Request {
        std::string route;  // the route name, or "" for a request no route matched
        std::string method;
        std::string target;                               // path and query exactly as sent (still percent-encoded)
        std::string path;                                 // the path part of target, still percent-encoded
        std::string query;                                // the query part of target without "?", still percent-encoded
        std::multimap<std::string, std::string> headers;  // names in lower case
        std::string body;          // the whole body, or for a large storage upload its first kKeptBodyBytes
        std::size_t bodySize = 0;  // the body's full length in bytes

        std::optional<std::string> header(const std::string& name) const;
        nlohmann::json json() const;  // the body parsed as JSON; null when it does not parse
    };

    // One scripted step for a route, used by the next request(s) to it.
    struct Script {
        enum class Kind {
            reply,        // answer with status and body exactly
            delay,        // wait, then answer as the route would (a later script step applies)
            reset,        // close the connection without any reply
            cutOffBody,   // status 200, a Content-Length larger than what is sent, then close
            html5xx,      // an HTML error page with a 5xx status
            tooMany,      // 429 with a JSON error body
            refuse,       // the route's refusal: 403 with the error body the real service uses
            endlessBody,  // status 200, then a chunked body that goes on until the client hangs up
            drip,         // status 200, then a chunked body of one byte every dripEvery, up to a minute's worth
        };
        Kind kind = Kind::reply;
        int status = 0;  // reply: required; html5xx: default 503; refuse: default 403
        std::string body;
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};        // any kind: wait this long first
        std::chrono::milliseconds dripEvery{100};  // drip: the pause before each byte
        int times = 1;                             // how many requests it applies to; -1 for every request from now on
    };
    static Script reply(int status, const nlohmann::json& body, int times = 1);
    static Script replyRaw(int status, std::string body, std::string contentType, int times = 1);
    static Script fault(Script::Kind kind, int times = 1);
    static Script delay(std::chrono::milliseconds delay, int times = 1);

    struct Options {
        std::string apiKey = "loopback-api-key";
        std::string projectId = "loopback-project";
        std::string tokenPrefix;  // put in front of every issued ID and refresh token
    };

    // A storage upload keeps whole bodies up to this size; a larger one keeps its head and its size,
    // so a test can send hundreds of megabytes without the cloud holding them.
    static constexpr std::size_t kKeptBodyBytes = 1 << 20;

    LoopbackCloud();
    explicit LoopbackCloud(Options options);
    ~LoopbackCloud();
    LoopbackCloud(const LoopbackCloud&) = delete;
    LoopbackCloud& operator=(const LoopbackCloud&) = delete;

    int port() const { return port_; }
    std::string hostPort() const;  // "127.0.0.1:PORT", the form of the emulator settings
    std::string origin() const;    // "http://127.0.0.1:PORT", the form of the web API base
    const Options& options() const { return options_; }

    // Scripting: steps queue up per route and are used in order.
    void script(const std::string& route, Script step);
    void clearScripts();

    // Recording.
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& route) const;
    void clearRequests();
    // Called on the server's thread with every request as it is recorded, before it is answered.
    void setRequestHook(std::function<void(const Request&)> hook);
    // Answers a route in place of its own behaviour (after its scripts), on the server's thread and
    // outside the cloud's lock; answering nothing lets the route answer. An empty one removes it.
    using Responder = std::function<std::optional<std::pair<int, nlohmann::json>>(const Request&)>;
    void setResponder(const std::string& route, Responder responder);

    // Identity state. A custom token signs in as its uid once; refresh tokens stay valid until revoked.
    void addCustomToken(const std::string& customToken, const std::string& uid);
    // The "expiresIn"/"expires_in" member of sign-in and refresh replies; null leaves the member out.
    void setExpiresIn(const nlohmann::json& value);
    // When true, each refresh hands back a new refresh token (the old one stays valid).
    void setRotateRefreshTokens(bool rotate);
    // Later refreshes with this token are refused with the given error message (such as TOKEN_EXPIRED).
    void revokeRefreshToken(const std::string& refreshToken, const std::string& message);
    bool isIssuedIdToken(const std::string& idToken) const;
    std::string lastIssuedRefreshToken() const;
    // An ID token and a refresh token for the uid, as a sign-in would issue them.
    struct IssuedTokens {
        std::string idToken;
        std::string refreshToken;
    };
    IssuedTokens issueTokens(const std::string& uid);

    // Document state, keyed by the percent-decoded path segments joined by "/".
    // Field values are held in the typed-value form exactly as written.
    void putDocument(const std::string& path, const nlohmann::json& fields);
    std::optional<nlohmann::json> document(const std::string& path) const;
    void denyDocument(const std::string& path);  // reads and writes of it answer 403
    // When false, document requests need no valid ID token.
    void setRequireIdToken(bool require);

    // Web API state.
    // The pairing wait answers "waiting" until approvePairing gives the paired values.
    void approvePairing(const nlohmann::json& pairedReply);
    void expirePairing();
    void setFloors(const nlohmann::json& floors);

    // Cloud storage state, keyed by bucket and the decoded object path. An upload stores the object
    // and answers a new download token; the metadata request finds it. Requests need an issued ID
    // token as "Firebase <token>" (unless setRequireIdToken(false)).
    struct StoredObject {
        nlohmann::json metadata;           // the upload's metadata part
        std::string contentType;           // the Content-Type of the upload's file part
        std::size_t size = 0;              // the file part's length
        std::optional<std::string> bytes;  // the file part, when the upload was small enough to keep
        std::string downloadToken;
        int stores = 0;  // how many uploads stored it
    };
    std::optional<StoredObject> storedObject(const std::string& bucket, const std::string& path) const;
    void putStoredObject(const std::string& bucket, const std::string& path, const std::string& downloadToken);

    // Creation files of the web API's "api/creation" and "api/creation/import", keyed by the path
    // "users/<uid>/attachments/<task>/creation-<block>.bin" built from the body. A body without "bytes"
    // reads the file ({"bytes": standard Base64}, 404 when absent); with "bytes" it writes, and answers
    // 409 unless "previous" is null for a new file or the SHA-256 hex of the stored bytes; an import
    // answers 409 for a path that exists. Both need an issued ID token as "Bearer <token>".
    void putCreationFile(const std::string& path, const std::string& bytes);
    std::optional<std::string> creationFile(const std::string& path) const;

    // Batch state. Each mutation id is applied the first time it arrives ("applied"), later arrivals
    // answer "superseded". A scripted verdict replaces the answer for that id (null: no result at all).
    void scriptMutation(const std::string& mutationId, const nlohmann::json& result);
    std::vector<nlohmann::json> appliedMutations() const;  // the commands, in the order applied
    int mutationArrivals(const std::string& mutationId) const;

    // Percent-decoding of one path segment or query component ("+" stays "+").
    static std::string percentDecode(const std::string& text);

    // Update times, collection listings, ID-token claims and gates (LoopbackDocuments.cpp).
    // Every write gives its document a fresh "updateTime" (RFC 3339 with microseconds), later than every
    // one before; a write whose "currentDocument.updateTime" is not the document's answers 400
    // FAILED_PRECONDITION. A GET of a collection ("document.list") lists its documents in id order,
    // with "mask.fieldPaths", "pageSize" and "pageToken"; its page tokens hold "+", "&", "=" and "#",
    // and its query reads "+" as a space, so only a fully encoded token comes back intact. A GET of a
    // document applies "mask.fieldPaths" too.
    std::optional<std::string> updateTime(const std::string& path) const;
    // ID tokens issued for the uid from now on are unsigned JWTs ("alg" "none", a third piece that is
    // not a signature) with these claims, "sub" set to the uid unless the claims name one.
    void setTokenClaims(const std::string& uid, const nlohmann::json& claims);
    // Holds the route's requests (those the match accepts, all without one) until the test lets each go.
    std::shared_ptr<RequestGate> gate(const std::string& route, std::function<bool(const Request&)> match = {});
    // The document-state key of decoded path segments.
    static std::string keyOf(const std::vector<std::string>& segments);

private:
    struct Answer;
    // A body read as it arrived: its first kKeptBodyBytes, its last bytes and its length.
    struct StreamedBody {
        std::string head;
        std::string tail;
        std::size_t size = 0;
    };
    void handle(const std::string& route, const httplib::Request& req, httplib::Response& res,
        const StreamedBody* body = nullptr);
    Request record(const std::string& route, const httplib::Request& req, const StreamedBody* body = nullptr);
    bool runScript(const std::string& route, const httplib::Request& req, httplib::Response& res);
    void answerSignIn(const httplib::Request& req, httplib::Response& res);
    void answerRefresh(const httplib::Request& req, httplib::Response& res);
    void answerDocument(const httplib::Request& req, httplib::Response& res, bool patch);
    void answerWebAPI(const std::string& route, const httplib::Request& req, httplib::Response& res);
    void answerBatch(const httplib::Request& req, httplib::Response& res);
    void answerCreation(bool importing, const nlohmann::json& body, httplib::Response& res);  // mutex_ held
    void answerStorageGet(const httplib::Request& req, httplib::Response& res);
    void answerStorageUpload(const httplib::Request& req, httplib::Response& res, const StreamedBody& body);
    bool storageAuthorized(const httplib::Request& req) const;
    bool waitOrStop(std::chrono::milliseconds delay);
    std::string idTokenFor(const std::string& uid);  // mutex_ held
    std::string nextUpdateTime();                    // mutex_ held
    std::shared_ptr<void> passGates(const std::string& route, const Request& request);
    void openGates();
    void answerListing(const httplib::Request& req, httplib::Response& res);
    // A refused "currentDocument.updateTime" precondition's message, or none; mutex_ held.
    std::optional<std::string> refusedUpdateTime(const std::string& target, const std::string& key) const;
    static nlohmann::json masked(const nlohmann::json& fields, const std::string& target);

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopCondition_;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::map<std::string, std::deque<Script>> scripts_;

    std::map<std::string, std::string> customTokens_;   // custom token -> uid
    std::map<std::string, std::string> refreshTokens_;  // refresh token -> uid
    std::map<std::string, std::string> revoked_;        // refresh token -> message
    std::set<std::string> idTokens_;
    std::string lastRefreshToken_;
    nlohmann::json expiresIn_ = "3600";
    bool rotate_ = false;
    unsigned long serial_ = 0;

    std::map<std::string, nlohmann::json> documents_;
    std::set<std::string> denied_;
    bool requireIdToken_ = true;

    std::function<void(const Request&)> hook_;
    std::map<std::string, Responder> responders_;
    std::shared_mutex respondersInUse_;
    std::map<std::string, StoredObject> objects_;  // "bucket/path"
    std::map<std::string, nlohmann::json> mutationScripts_;
    std::map<std::string, int> mutationArrivals_;
    std::vector<nlohmann::json> applied_;
    std::map<std::string, std::string> creationFiles_;  // path -> bytes

    std::map<std::string, nlohmann::json> tokenClaims_;  // uid -> claims
    std::map<std::string, std::string> updateTimes_;     // document key -> its update time
    std::int64_t lastUpdateMicros_ = 0;
    std::vector<std::shared_ptr<RequestGate>> gates_;

    std::optional<nlohmann::json> paired_;
    bool expired_ = false;
    nlohmann::json floors_;
};

}  // namespace quillmere::testing
