#include "testing/cloud/LoopbackCloud.h"

#include <shared_mutex>
#include "testing/cloud/LoopbackGate.h"

#include "crypto/Sha256.h"
#include "crypto/StandardBase64.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>

namespace quillmere::testing {

namespace {

using json = nlohmann::json;

// The host name becomes the first path segment on the loopback server, so one port can serve both
// hosts.
constexpr const char* kIdentityHost = "identitytoolkit.googleapis.com";
constexpr const char* kTokenHost = "securetoken.googleapis.com";

// The web API routes, each with the method it answers.
const std::vector<std::pair<std::string, std::string>>& webRoutes() {
    // The path doubles as the route's name in scripts, responders and recorded requests. A path
    // added here also needs a branch in answerWebAPI, or it is answered 404.
    static const std::vector<std::pair<std::string, std::string>> routes = {
        {"POST", "api/host/pair/begin"},
        {"POST", "api/host/pair/wait"},
        {"GET", "api/host/floors"},
        {"POST", "api/host/reset-devices"},
        {"POST", "api/host/unpair"},
        {"POST", "api/account/orvo-invite"},
        {"POST", "api/account/rekey-check"},
        {"POST", "api/account/orvo-enroll"},
        {"POST", "api/account/rekey-begin"},
        {"POST", "api/creation"},
        {"POST", "api/creation/import"},
    };
    return routes;
}

// The server reads its patterns as regular expressions, so a plain path is escaped first: "a.b"
// becomes "a\.b" and no longer matches "axb".
std::string regexEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

void sendJSON(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The REST error body of the identity, token and document services.
void sendRESTError(httplib::Response& res, int status, const std::string& message, const std::string& code) {
    sendJSON(res, status, json{{"error", {{"code", status}, {"message", message}, {"status", code}}}});
}

// The error body of the web API: a plain text member.
void sendAPIError(httplib::Response& res, int status, const std::string& message) {
    sendJSON(res, status, json{{"error", message}});
}

// Gives -1 for anything that is not a hex digit, which percentDecode uses to leave a stray "%" as
// it stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // Empty pieces are kept: "a//b" gives "a", "" and "b", and empty text gives one empty piece.
    // answerDocument relies on this to refuse paths with doubled slashes.
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Query or form text to its (name, value) pairs, decoded; with form set, "+" reads as a space.
std::vector<std::pair<std::string, std::string>> parsePairs(const std::string& text, bool form) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Without this, empty text would yield one pair with an empty name, and a request without a
    // query would seem to have one.
    if (text.empty()) return pairs;
    for (auto& piece : split(text, '&')) {
        // Must come before decoding, so that an encoded plus ("%2B") still ends up as "+" and not
        // as a space.
        if (form) std::replace(piece.begin(), piece.end(), '+', ' ');
        auto eq = piece.find('=');
        // With no "=" the position is npos and the whole piece becomes the name, with an empty
        // value.
        std::string name = piece.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
        pairs.emplace_back(LoopbackCloud::percentDecode(name), LoopbackCloud::percentDecode(value));
    }
    return pairs;
}

std::optional<std::string> pairValue(
    const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& name) {
    // The first pair of that name wins; names that may repeat, such as the update mask, are
    // collected by the caller instead.
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return std::nullopt;
}

// The server-side socket of the connection whose peer uses the given port; -1 when none is found.
int findConnection(int serverPort, int peerPort) {
    std::error_code ec;
    // Walks the process's open descriptors, because the server's handler interface gives no access
    // to the socket. The error code keeps a missing directory from throwing; the loop then has
    // nothing to visit.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        auto name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Fails for descriptors that are not sockets; the peer lookup below also fails for sockets
        // that are not connected, such as the listening one.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        // Both ports are compared in this direction because a client in the same process owns the
        // other end, where the two ports are swapped.
        if (ntohs(l->sin_port) == serverPort && ntohs(p->sin_port) == peerPort) return fd;
    }
    return -1;
}

// A typed value as the document database accepts it: one member naming a known kind.
bool isTypedValue(const json& value, int depth) {
    // The depth limit bounds the recursion through nested arrays and maps. A value with two
    // members is refused, since its kind would be ambiguous.
    if (depth > 64 || !value.is_object() || value.size() != 1) return false;
    const auto first = value.begin();
    const std::string& kind = first.key();
    const json& inner = first.value();
    if (kind == "nullValue") return inner.is_null();
    if (kind == "booleanValue") return inner.is_boolean();
    if (kind == "integerValue") {
        if (!inner.is_string()) return false;
        // Integers come as text and have to be used up whole within 64 bits: "12" passes, while
        // "12x", "" and a number too large fail.
        const std::string& s = inner.get_ref<const std::string&>();
        long long parsed = 0;
        auto result = std::from_chars(s.data(), s.data() + s.size(), parsed);
        return !s.empty() && result.ec == std::errc() && result.ptr == s.data() + s.size();
    }
    if (kind == "doubleValue") return inner.is_number();
    if (kind == "stringValue") return inner.is_string();
    if (kind == "arrayValue") {
        if (!inner.is_object()) return false;
        // An empty array may leave out "values", but then no other member may be there either;
        // maps follow the same rule with "fields".
        if (!inner.contains("values")) return inner.empty();
        if (!inner["values"].is_array()) return false;
        return std::all_of(
            inner["values"].begin(), inner["values"].end(), [&](const json& v) { return isTypedValue(v, depth + 1); });
    }
    if (kind == "mapValue") {
        if (!inner.is_object()) return false;
        if (!inner.contains("fields")) return inner.empty();
        if (!inner["fields"].is_object()) return false;
        return std::all_of(
            inner["fields"].begin(), inner["fields"].end(), [&](const json& v) { return isTypedValue(v, depth + 1); });
    }
    // These kinds are accepted by name alone, whatever they hold; an unknown kind is refused.
    return kind == "timestampValue" || kind == "referenceValue" || kind == "bytesValue" || kind == "geoPointValue";
}

// Joins decoded segments into one map key from which the segments can still be told apart. The
// segment "a/b" becomes "a%2Fb", while a segment that literally reads "a%2Fb" becomes "a%252Fb".
std::string documentKey(const std::vector<std::string>& segments) {
    std::string key;
    for (const auto& segment : segments) {
        if (!key.empty()) key += '/';
        for (char c : segment) {
            if (c == '%')
                key += "%25";
            else if (c == '/')
                key += "%2F";
            else
                key += c;
        }
    }
    return key;
}

}  // namespace

std::optional<std::string> LoopbackCloud::Request::header(const std::string& name) const {
    // record() stores header names in lower case, so the name asked for is lowered as well.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(lower);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Parses without exceptions: malformed text gives a discarded value, for which is_object() is
// false. Callers check that before reading members.
nlohmann::json LoopbackCloud::Request::json() const { return nlohmann::json::parse(body, nullptr, false); }

// With a positive count the step answers that many requests and then leaves the queue; with zero
// it stays at the front until the scripts are cleared.
LoopbackCloud::Script LoopbackCloud::reply(int status, const nlohmann::json& body, int times) {
    Script s;
    s.kind = Script::Kind::reply;
    s.status = status;
    s.body = body.dump();
    s.times = times;
    return s;
}

// The body goes out as given, so a test can send malformed JSON or another content type.
LoopbackCloud::Script LoopbackCloud::replyRaw(int status, std::string body, std::string contentType, int times) {
    Script s;
    s.kind = Script::Kind::reply;
    s.status = status;
    s.body = std::move(body);
    s.contentType = std::move(contentType);
    s.times = times;
    return s;
}

// The status stays at the step's default; runScript puts in 503 or 403 for the kinds that need one
// when it is zero.
LoopbackCloud::Script LoopbackCloud::fault(Script::Kind kind, int times) {
    Script s;
    s.kind = kind;
    s.times = times;
    return s;
}

// This kind answers nothing itself: after the wait, runScript goes on to the next step or lets the
// request through.
LoopbackCloud::Script LoopbackCloud::delay(std::chrono::milliseconds delay, int times) {
    Script s;
    s.kind = Script::Kind::delay;
    s.delay = delay;
    s.times = times;
    return s;
}

std::string LoopbackCloud::keyOf(const std::vector<std::string>& segments) { return documentKey(segments); }

std::string LoopbackCloud::percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape counts only with two hex digits after it; otherwise the "%" is copied. For
        // "%2F" the sum is 2 * 16 + 15 = 47, the slash.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

LoopbackCloud::LoopbackCloud() : LoopbackCloud(Options{}) { }

LoopbackCloud::LoopbackCloud(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    // Answered as it is by the floors route until setFloors replaces the whole object.
    floors_ = json{{"protocol", 1}, {"min_protocol", 1}, {"min_host_version", "0.1.0"}, {"cli_floors", json::object()}};
    auto& s = *server_;
    s.set_keep_alive_max_count(100);
    // Five seconds without progress end a read or write, so a client that stalls cannot hold a
    // server thread for good.
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);

    // The name is captured by value, because the handlers outlive this constructor's locals.
    auto route = [this](std::string name) {
        return [this, name](const httplib::Request& req, httplib::Response& res) { handle(name, req, res); };
    };
    // The server takes the first matching pattern in order of registration, so narrow patterns
    // have to stand before wide ones, and the catch-alls come last.
    s.Post("/" + regexEscape(kIdentityHost) + "/v1/accounts:signInWithCustomToken", route("signIn"));
    s.Post("/" + regexEscape(kTokenHost) + "/v1/token", route("refresh"));
    // Matches a path of any depth, listings included, which is why the listing pattern is
    // registered before this one is used for reads.
    const std::string documents = R"(/v1/projects/[^/]+/databases/\(default\)/documents/.+)";
    s.Get(R"(/v1/projects/[^/]+/databases/\(default\)/documents/[^/]+(/[^/]+/[^/]+)*)", route("document.list"));
    s.Get(documents, route("document.get"));
    s.Patch(documents, route("document.patch"));
    // The GET or POST handler only picks the method; the answers all come from answerWebAPI by
    // route name.
    for (const auto& [method, path] : webRoutes()) {
        if (method == "GET")
            s.Get("/" + regexEscape(path), route(path));
        else
            s.Post("/" + regexEscape(path), route(path));
    }
    s.Post("/api/batch", route("api/batch"));
    s.Get(R"(/v0/b/[^/]+/o/.+)", route("storage.get"));
    // Uploads are read as they arrive, so a large body is never held whole.
    s.Post(R"(/v0/b/[^/]+/o)",
        [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            // Keeps the start of the upload for parsing, its last bytes for the closing boundary,
            // and the full length as a count.
            StreamedBody body;
            reader([&](const char* data, std::size_t length) {
                body.size += length;
                // Once the head is full, later pieces only add to the size and the tail.
                if (body.head.size() < kKeptBodyBytes)
                    body.head.append(data, std::min(length, kKeptBodyBytes - body.head.size()));
                body.tail.append(data, length);
                // 4096 bytes are kept, so a closing boundary split over two network pieces is
                // still found whole.
                if (body.tail.size() > 4096) body.tail.erase(0, body.tail.size() - 4096);
                return true;
            });
            handle("storage.upload", req, res, &body);
        });
    // Anything else is recorded with an empty route name and answered 404.
    s.Get(".*", route(""));
    s.Post(".*", route(""));
    s.Patch(".*", route(""));
    s.Put(".*", route(""));
    s.Delete(".*", route(""));

    // The system picks a free port, so several clouds can run side by side.
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback cloud: cannot bind 127.0.0.1");
    // The socket is already bound at this point, so port_ is settled before the server thread
    // starts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the server runs; a cloud destroyed right away must not hang its join.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackCloud::~LoopbackCloud() {
    {
        // The flag is set under the mutex that waitOrStop waits with, so a thread about to sleep
        // cannot miss the notification below.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Waiting requests are let go before the server is stopped, because the join has to wait for
    // handlers that are still running.
    openGates();
    stopCondition_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackCloud::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string LoopbackCloud::origin() const { return "http://" + hostPort(); }

void LoopbackCloud::script(const std::string& route, Script step) {
    std::lock_guard lock(mutex_);
    // Steps of one route are used in the order they were added, ahead of responders and built-in
    // answers.
    scripts_[route].push_back(std::move(step));
}

void LoopbackCloud::clearScripts() {
    std::lock_guard lock(mutex_);
    // A request that has already copied its step still carries it out.
    scripts_.clear();
}

std::vector<LoopbackCloud::Request> LoopbackCloud::requests() const {
    // The list is copied under the lock, so the caller's copy does not change when more requests
    // arrive.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<LoopbackCloud::Request> LoopbackCloud::requests(const std::string& route) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
        [&](const Request& r) { return r.route == route; });
    return out;
}

void LoopbackCloud::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackCloud::addCustomToken(const std::string& customToken, const std::string& uid) {
    std::lock_guard lock(mutex_);
    // Signing in does not use the token up; it can be exchanged again.
    customTokens_[customToken] = uid;
}

void LoopbackCloud::setExpiresIn(const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    // Any JSON value is passed on, so a test can send a number, text or something odd. Null leaves
    // the expiry out of both token replies.
    expiresIn_ = value;
}

void LoopbackCloud::setRotateRefreshTokens(bool rotate) {
    std::lock_guard lock(mutex_);
    // With rotation on, a refresh hands out a new refresh token; otherwise it returns the one it
    // was sent.
    rotate_ = rotate;
}

void LoopbackCloud::revokeRefreshToken(const std::string& refreshToken, const std::string& message) {
    std::lock_guard lock(mutex_);
    // The message becomes the error text of the refresh reply. ID tokens issued earlier stay
    // valid.
    revoked_[refreshToken] = message;
}

bool LoopbackCloud::isIssuedIdToken(const std::string& idToken) const {
    std::lock_guard lock(mutex_);
    return idTokens_.count(idToken) > 0;
}

std::string LoopbackCloud::lastIssuedRefreshToken() const {
    std::lock_guard lock(mutex_);
    return lastRefreshToken_;
}

void LoopbackCloud::putDocument(const std::string& path, const nlohmann::json& fields) {
    std::lock_guard lock(mutex_);
    // Replaces all the fields without the type checks a PATCH goes through. The path has to be in
    // the form keyOf() gives, or requests will not find the document.
    documents_[path] = fields;
    updateTimes_[path] = nextUpdateTime();
}

std::optional<nlohmann::json> LoopbackCloud::document(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(path);
    if (it == documents_.end()) return std::nullopt;
    return it->second;
}

void LoopbackCloud::denyDocument(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Applies to reads and writes of exactly this key, whether or not the document exists.
    denied_.insert(path);
}

void LoopbackCloud::setRequireIdToken(bool require) {
    std::lock_guard lock(mutex_);
    // While off, requests pass without any token; while on, the token has to be one this cloud
    // issued.
    requireIdToken_ = require;
}

void LoopbackCloud::approvePairing(const nlohmann::json& pairedReply) {
    std::lock_guard lock(mutex_);
    // The polls copy this object and set its "status" to "paired", so the caller need not include
    // that member.
    paired_ = pairedReply;
}

void LoopbackCloud::expirePairing() {
    std::lock_guard lock(mutex_);
    // Expiry is checked before approval, so it wins when both are set.
    expired_ = true;
}

void LoopbackCloud::setFloors(const nlohmann::json& floors) {
    std::lock_guard lock(mutex_);
    floors_ = floors;
}

bool LoopbackCloud::waitOrStop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True when the full delay went by, false when the cloud is stopping. The wait releases the
    // mutex, so other requests go on meanwhile.
    return !stopCondition_.wait_for(lock, delay, [this] { return stopping_; });
}

LoopbackCloud::Request LoopbackCloud::record(
    const std::string& route, const httplib::Request& req, const StreamedBody* body) {
    Request r;
    r.route = route;
    r.method = req.method;
    r.target = req.target;
    // The target is kept undecoded; without a "?" the position is npos and the path is the whole
    // target.
    auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "remote_addr" || lower == "remote_port") continue;  // added by the server itself
        r.headers.emplace(lower, value);
    }
    // A streamed upload keeps only its head here, so bodySize can be larger than the body's own
    // length.
    r.body = body ? body->head : req.body;
    r.bodySize = body ? body->size : req.body.size();
    // The hook is copied under the lock and called after it, so it may use the cloud's public
    // methods. The request is already in the list by then.
    std::function<void(const Request&)> hook;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        hook = hook_;
    }
    if (hook) hook(r);
    return r;
}

void LoopbackCloud::handle(
    const std::string& route, const httplib::Request& req, httplib::Response& res, const StreamedBody* body) {
    // Recording comes first, so requests that are later held, dropped or scripted still show up in
    // requests().
    const Request recorded = record(route, req, body);
    // The result is kept in a local so that it lives until the answer has been given.
    const auto passage = passGates(route, recorded);
    if (runScript(route, req, res)) return;
    {
        // Held while a responder runs, so removing it waits for the answer it is giving: the object
        // behind a responder may go as soon as it has removed itself.
        std::shared_lock answering(respondersInUse_);
        // The responder is copied under mutex_ but runs without it, so it may read and write
        // documents. It must not call setResponder, which would wait for the shared lock held by
        // this very thread.
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            if (auto it = responders_.find(route); it != responders_.end()) responder = it->second;
        }
        // A responder that returns nothing passes the request on to the built-in answer below.
        if (responder)
            if (auto answer = responder(recorded)) return sendJSON(res, answer->first, answer->second);
    }
    if (route == "api/batch") return answerBatch(req, res);
    if (route == "storage.get") return answerStorageGet(req, res);
    if (route == "storage.upload" && body) return answerStorageUpload(req, res, *body);
    // The empty name comes from the catch-all patterns.
    if (route.empty())
        sendRESTError(res, 404, "no such route", "NOT_FOUND");
    else if (route == "signIn")
        answerSignIn(req, res);
    else if (route == "refresh")
        answerRefresh(req, res);
    else if (route == "document.list")
        answerListing(req, res);
    else if (route == "document.get")
        answerDocument(req, res, false);
    else if (route == "document.patch")
        answerDocument(req, res, true);
    else
        answerWebAPI(route, req, res);
}

// Applies scripted steps of the route; true when one of them answered (or dropped) the request.
bool LoopbackCloud::runScript(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    // Loops because a delay step gives no answer: the next queued step may still apply to the same
    // request.
    while (true) {
        Script step;
        {
            std::lock_guard lock(mutex_);
            auto it = scripts_.find(route);
            if (it == scripts_.end() || it->second.empty()) return false;
            // Works on a copy, so the lock is not held while the step waits or answers. With times
            // 2, the first use leaves 1 and the second removes the step.
            step = it->second.front();
            if (step.times > 0 && --it->second.front().times == 0) it->second.pop_front();
        }
        using Kind = Script::Kind;
        // A delay can go with any kind, for instance to send a reply late. When the cloud stops
        // during the wait, the request counts as handled and nothing more is done.
        if (step.delay.count() > 0 && !waitOrStop(step.delay)) return true;
        switch (step.kind) {
        case Kind::delay: continue;  // then the next step or the route's own answer
        case Kind::reply:
            res.status = step.status;
            res.set_content(step.body, step.contentType.c_str());
            return true;
        case Kind::tooMany:
            res.status = 429;
            res.set_content(R"({"error":"Too many requests. Slow down."})", "application/json");
            return true;
        case Kind::html5xx:
            // A status of zero means that the test named none.
            res.status = step.status ? step.status : 503;
            res.set_content("<!DOCTYPE html><html><head><title>Service Unavailable</title></head>"
                            "<body><h1>503 Service Unavailable</h1></body></html>",
                "text/html");
            return true;
        case Kind::refuse: {
            int status = step.status ? step.status : 403;
            // The error takes the shape the client expects from that service: a plain text member
            // for the web API, a nested object for the others.
            if (route.rfind("api/", 0) == 0)
                sendAPIError(res, status, "Not allowed.");
            else
                sendRESTError(res, status, "Missing or insufficient permissions.", "PERMISSION_DENIED");
            return true;
        }
        case Kind::cutOffBody: {
            // Shared ownership, because the content provider runs after this function has
            // returned.
            auto body =
                std::make_shared<std::string>(R"({"status":"waiting","padding":")" + std::string(200, 'x') + "\"}");
            res.status = 200;
            res.set_header("Connection", "close");
            // The full length is declared but a third is sent: of 233 bytes, 77 go out before the
            // connection ends.
            res.set_content_provider(
                body->size(), "application/json", [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) sink.write(body->data(), body->size() / 3);
                    return false;  // ends the connection before the declared length
                });
            return true;
        }
        case Kind::drip: {
            res.status = 200;
            const auto every = step.dripEvery;
            // Enough bytes for about a minute: an interval of 100 ms gives 600. The inner limit
            // avoids dividing by zero, and the outer one leaves at least one byte for intervals
            // above a minute.
            const std::size_t bytes =
                std::max<std::size_t>(1, std::chrono::minutes(1) / std::max(every, std::chrono::milliseconds(1)));
            res.set_chunked_content_provider(
                "application/json", [this, every, bytes](std::size_t offset, httplib::DataSink& sink) {
                    // Each byte comes in time to restart a per-byte transfer time-out; the whole never ends in time.
                    if (offset >= bytes || !waitOrStop(every) || !sink.write(" ", 1)) return false;
                    return true;
                });
            return true;
        }
        case Kind::endlessBody: {
            res.status = 200;
            // Chunked, so no length is announced and a client has to apply its own size limit. The
            // one static chunk is sent again and again, which keeps memory use flat.
            res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                static const std::string chunk(1024 * 1024, ' ');
                // A gigabyte at most, so a client that never hangs up still ends the test.
                if (offset >= (std::size_t(1) << 30) || !sink.write(chunk.data(), chunk.size())) return false;
                return true;
            });
            return true;
        }
        case Kind::reset: {
            // Stays -1 when the port text cannot be read, and then no connection matches.
            int peerPort = -1;
            auto portText = req.get_header_value("REMOTE_PORT");
            std::from_chars(portText.data(), portText.data() + portText.size(), peerPort);
            int fd = findConnection(port_, peerPort);
            if (fd >= 0) {
                // Lingering for zero seconds makes the later close abort the connection with a
                // reset in place of an orderly end.
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                // Shuts the connection down without closing the descriptor: the server owns it and
                // closes it itself, and a second close could hit a reused number.
                shutdown(fd, SHUT_RDWR);
            }
            // Whatever the server still tries to write goes nowhere; without the socket, a bare close.
            res.status = 200;
            res.set_header("Connection", "close");
            // Declares 64 bytes and delivers none, so the client never sees a complete answer even
            // if the socket was not found.
            res.set_content_provider(
                64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return true;
        }
        }
    }
}

void LoopbackCloud::answerSignIn(const httplib::Request& req, httplib::Response& res) {
    auto q = req.target.find('?');
    auto query = parsePairs(q == std::string::npos ? "" : req.target.substr(q + 1), false);
    // A missing key is an empty optional, which also differs from the configured key.
    if (pairValue(query, "key") != options_.apiKey)
        return sendRESTError(res, 400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string())
        return sendRESTError(res, 400, "MISSING_CUSTOM_TOKEN", "INVALID_ARGUMENT");
    // Only the JSON value true is accepted; text such as "true" or a missing member is refused.
    if (body.value("returnSecureToken", json()) != json(true))
        return sendRESTError(res, 400, "returnSecureToken must be true", "INVALID_ARGUMENT");
    // Taken after the checks that need no shared state, and held until the tokens are registered.
    std::lock_guard lock(mutex_);
    auto it = customTokens_.find(body["token"].get<std::string>());
    if (it == customTokens_.end())
        return sendRESTError(
            res, 400, "INVALID_CUSTOM_TOKEN : The custom token format is incorrect.", "INVALID_ARGUMENT");
    ++serial_;
    std::string idToken = idTokenFor(it->second);
    // The counter keeps refresh tokens apart even for the same user: with serial 3 and uid "uid-1"
    // the text ends in "rt-3-uid-1".
    std::string refreshToken = options_.tokenPrefix + "rt-" + std::to_string(serial_) + "-" + it->second;
    // Registering both tokens is what makes later requests and refreshes with them succeed.
    idTokens_.insert(idToken);
    refreshTokens_[refreshToken] = it->second;
    lastRefreshToken_ = refreshToken;
    json reply{{"kind", "identitytoolkit#VerifyCustomTokenResponse"}, {"idToken", idToken},
        {"refreshToken", refreshToken}, {"isNewUser", false}};
    if (!expiresIn_.is_null()) reply["expiresIn"] = expiresIn_;
    sendJSON(res, 200, reply);
}

void LoopbackCloud::answerRefresh(const httplib::Request& req, httplib::Response& res) {
    auto q = req.target.find('?');
    auto query = parsePairs(q == std::string::npos ? "" : req.target.substr(q + 1), false);
    if (pairValue(query, "key") != options_.apiKey)
        return sendRESTError(res, 400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
    // Compared as a whole, so a content type with a parameter such as a charset is refused.
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
        return sendRESTError(res, 400, "INVALID_CONTENT_TYPE", "INVALID_ARGUMENT");
    // Form encoding, unlike the query above, writes a space as "+".
    auto form = parsePairs(req.body, true);
    if (pairValue(form, "grant_type") != "refresh_token")
        return sendRESTError(res, 400, "INVALID_GRANT_TYPE", "INVALID_ARGUMENT");
    auto token = pairValue(form, "refresh_token");
    if (!token || token->empty()) return sendRESTError(res, 400, "MISSING_REFRESH_TOKEN", "INVALID_ARGUMENT");
    std::lock_guard lock(mutex_);
    // Checked before the known tokens, because a revoked token stays in that map and would
    // otherwise still work.
    if (auto r = revoked_.find(*token); r != revoked_.end())
        return sendRESTError(res, 400, r->second, "INVALID_ARGUMENT");
    auto it = refreshTokens_.find(*token);
    if (it == refreshTokens_.end()) return sendRESTError(res, 400, "INVALID_REFRESH_TOKEN", "INVALID_ARGUMENT");
    std::string uid = it->second;
    ++serial_;
    std::string idToken = idTokenFor(uid);
    idTokens_.insert(idToken);
    std::string refreshToken = *token;
    // The new token is added beside the old one, which stays usable unless the test revokes it.
    if (rotate_) {
        refreshToken = options_.tokenPrefix + "rt-" + std::to_string(serial_) + "-" + uid;
        refreshTokens_[refreshToken] = uid;
        lastRefreshToken_ = refreshToken;
    }
    // The same ID token appears under two names, and the members use underscores, unlike the
    // sign-in reply.
    json reply{{"access_token", idToken}, {"token_type", "Bearer"}, {"refresh_token", refreshToken},
        {"id_token", idToken}, {"user_id", uid}, {"project_id", options_.projectId}};
    if (!expiresIn_.is_null()) reply["expires_in"] = expiresIn_;
    sendJSON(res, 200, reply);
}

void LoopbackCloud::answerDocument(const httplib::Request& req, httplib::Response& res, bool patch) {
    auto q = req.target.find('?');
    // Works on the raw target, because the path has to be split before it is decoded: an encoded
    // slash belongs to its segment.
    std::string rawPath = req.target.substr(0, q);
    auto query = parsePairs(q == std::string::npos ? "" : req.target.substr(q + 1), false);
    const std::string prefix = "/v1/projects/" + options_.projectId + "/databases/(default)/documents/";
    if (rawPath.rfind(prefix, 0) != 0) return sendRESTError(res, 404, "Project not found.", "NOT_FOUND");
    std::vector<std::string> segments;
    for (const auto& raw : split(rawPath.substr(prefix.size()), '/')) {
        std::string segment = percentDecode(raw);
        // Checked after decoding, so an encoded dot segment is caught as well.
        if (segment.empty() || segment == "." || segment == "..")
            return sendRESTError(res, 400, "Invalid document path.", "INVALID_ARGUMENT");
        segments.push_back(segment);
    }
    // Collections and documents alternate, so "users/uid-1" names a document, while "users" alone
    // or three segments name a collection.
    if (segments.size() % 2 != 0)
        return sendRESTError(res, 400, "Document path must have an even number of segments.", "INVALID_ARGUMENT");
    const std::string key = documentKey(segments);
    const std::string name = "projects/" + options_.projectId + "/databases/(default)/documents/" + key;

    std::lock_guard lock(mutex_);
    if (requireIdToken_) {
        auto auth = req.get_header_value("Authorization");
        // The prefix "Bearer " is 7 characters long; the rest must be a token from idTokens_.
        if (auth.rfind("Bearer ", 0) != 0 || idTokens_.count(auth.substr(7)) == 0)
            return sendRESTError(res, 401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    }
    // Comes before the lookup, so a denied document answers 403 even when it does not exist.
    if (denied_.count(key)) return sendRESTError(res, 403, "Missing or insufficient permissions.", "PERMISSION_DENIED");

    auto reply = [&](const json& fields) {
        // The fixed time serves documents without a recorded update. The lambda reads shared state
        // and is called with the mutex held.
        const std::string time = updateTimes_.count(key) ? updateTimes_[key] : "2026-01-01T00:00:00.000000Z";
        json doc{{"name", name}, {"createTime", "2026-01-01T00:00:00.000000Z"}, {"updateTime", time}};
        // A document without fields is sent without the member, not with an empty object.
        if (!fields.empty()) doc["fields"] = fields;
        sendJSON(res, 200, doc);
    };
    // Looked up before anything is written, so the "exists" conditions below judge the state
    // before this request.
    auto existing = documents_.find(key);
    if (!patch) {
        if (existing == documents_.end())
            return sendRESTError(res, 404, "Document \"" + name + "\" not found.", "NOT_FOUND");
        return reply(masked(existing->second, req.target));
    }

    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendRESTError(res, 400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
    // A body without "fields" counts as an empty set, which with a mask deletes the masked fields.
    json fields = body.contains("fields") ? body["fields"] : json::object();
    if (!fields.is_object()) return sendRESTError(res, 400, "Invalid value at 'document.fields'.", "INVALID_ARGUMENT");
    // All fields are checked before the first is stored, so a refused write changes nothing.
    for (const auto& [field, value] : fields.items())
        if (!isTypedValue(value, 0))
            return sendRESTError(res, 400, "Invalid value at 'document.fields[" + field + "]'.", "INVALID_ARGUMENT");
    if (auto refused = refusedUpdateTime(req.target, key))
        return sendRESTError(res, 400, *refused, "FAILED_PRECONDITION");
    auto exists = pairValue(query, "currentDocument.exists");
    // The two conditions fail with different statuses: 400 when the document should exist but does
    // not, 409 when it should not but does.
    if (exists == "true" && existing == documents_.end())
        return sendRESTError(res, 400, "no entity to update: " + name, "FAILED_PRECONDITION");
    if (exists == "false" && existing != documents_.end())
        return sendRESTError(res, 409, "Document already exists: " + name, "ALREADY_EXISTS");
    // The parameter repeats, once for each field, so all of its pairs are collected.
    std::vector<std::string> mask;
    for (const auto& [n, v] : query)
        if (n == "updateMask.fieldPaths") mask.push_back(v);
    // Moves only after the last check has passed, so a refused PATCH leaves the old update time in
    // place.
    updateTimes_[key] = nextUpdateTime();
    // Creates the entry when the document is new; it starts as null and is made an object before
    // fields are set.
    json& stored = documents_[key];
    if (!stored.is_object()) stored = json::object();
    if (query.empty() ||
        std::none_of(query.begin(), query.end(), [](auto& p) { return p.first == "updateMask.fieldPaths"; })) {
        // Without a mask the write replaces the document, and stored fields absent from the body
        // are lost.
        stored = fields;
    } else {
        // With a mask only the named fields change. For a mask of "title" and "note" and a body
        // with just "title", the title is set, the note is deleted and the rest stays.
        for (const auto& field : mask) {
            if (fields.contains(field))
                stored[field] = fields[field];
            else
                stored.erase(field);
        }
    }
    reply(stored);
}

void LoopbackCloud::answerWebAPI(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    // An empty body reads as an empty object, so a POST without one gets past the next check and
    // fails, if at all, on a missing member.
    auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (req.method == "POST" && !body.is_object())
        return sendAPIError(res, 400, "The request body is not a JSON object.");
    // Held for the whole answer; answerCreation is called under it and must not lock again.
    std::lock_guard lock(mutex_);
    // The prefix also covers the import route. Pairing and floors are left out, since a device
    // asks for them before it has signed in.
    const bool needsToken = route.rfind("api/account/", 0) == 0 || route.rfind("api/creation", 0) == 0 ||
        route == "api/host/reset-devices" || route == "api/host/unpair";
    if (needsToken && requireIdToken_) {
        auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0 || idTokens_.count(auth.substr(7)) == 0)
            return sendAPIError(res, 401, "Sign in again.");
    }
    if (route == "api/host/pair/begin") {
        for (const char* key : {"public_key", "name", "model", "os", "app_version"})
            if (!body.contains(key) || !body[key].is_string())
                return sendAPIError(res, 400, std::string(key) + " is required.");
        if (body.value("protocol", json()) != json(1)) return sendAPIError(res, 400, "Unsupported protocol.");
        // Makes each code and secret unique: with serial 1 they are "QM-1001" and "pair-secret-1".
        // The counter is shared with the tokens, so the numbers can skip.
        ++serial_;
        auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
        return sendJSON(res, 201,
            json{{"code", "QM-" + std::to_string(1000 + serial_)}, {"secret", "pair-secret-" + std::to_string(serial_)},
                {"url", origin() + "/pair"}, {"expires_at", static_cast<double>(now.count() + 600000)},
                {"fingerprint", {"amber", "birch", "cedar", "delta"}}});
    }
    if (route == "api/host/pair/wait") {
        if (!body.contains("code") || !body["code"].is_string() || !body.contains("secret") ||
            !body["secret"].is_string())
            return sendAPIError(res, 400, "code and secret are required.");
        // The answer depends on these two settings, with expiry first; without either, the poll
        // goes on waiting.
        if (expired_) return sendJSON(res, 200, json{{"status", "expired"}});
        if (!paired_) return sendJSON(res, 200, json{{"status", "waiting"}});
        // A copy, so that adding the status leaves the stored reply as the test gave it.
        json reply = *paired_;
        reply["status"] = "paired";
        return sendJSON(res, 200, reply);
    }
    if (route == "api/creation" || route == "api/creation/import")
        return answerCreation(route == "api/creation/import", body, res);
    if (route == "api/host/floors") return sendJSON(res, 200, floors_);
    if (route == "api/host/reset-devices") return sendJSON(res, 200, json{{"revoked_keys", 0}, {"unpaired_macs", 0}});
    if (route == "api/host/unpair") {
        if (!body.contains("device_id") || !body["device_id"].is_string())
            return sendAPIError(res, 400, "device_id is required.");
        return sendJSON(res, 200, json{{"ok", true}});
    }
    if (route == "api/account/orvo-invite") {
        // A withdrawal gets 204 with no body, so a client must not try to parse one.
        if (body.contains("cancel")) {
            res.status = 204;
            return;
        }
        return sendJSON(res, 200,
            json{{"generation", "g1"}, {"wrapped", "wrapped-for-this-mac"}, {"instance", "inst-1"},
                {"expires", 1798761600000LL}});
    }
    if (route == "api/account/rekey-check") return sendJSON(res, 200, json{{"original", true}});
    if (route == "api/account/orvo-enroll") {
        if (!body.contains("generation") || !body["generation"].is_string())
            return sendAPIError(res, 400, "generation is required.");
        // Echoes the generation back without checking a proof; a registered responder such as
        // LoopbackBoard's takes precedence when a test needs that check.
        return sendJSON(res, 200, json{{"generation", body["generation"]}, {"status", "confirmed"}});
    }
    if (route == "api/account/rekey-begin") {
        // The id repeats the request's header, or is empty without it, so a client can match the
        // reservation to its own attempt.
        json reservation{{"id", req.get_header_value("x-board-rekey-id")}, {"uid", "uid-1"}, {"pairing", "pairing-1"},
            {"instance", "inst-1"}, {"previous", "g1"}, {"proof", "proof-1"}};
        // The epoch is returned only when the request sent one.
        if (req.has_header("x-board-epoch")) reservation["epoch"] = req.get_header_value("x-board-epoch");
        return sendJSON(res, 200, json{{"reservation", reservation}, {"retired", true}});
    }
    // Reached by a route that was registered without a branch above.
    sendAPIError(res, 404, "Not found.");
}

void LoopbackCloud::answerCreation(bool importing, const json& body, httplib::Response& res) {
    // The caller holds mutex_ and has made sure that the body is an object.
    for (const char* key : {"uid", "task", "block"})
        if (!body.contains(key) || !body[key].is_string())
            return sendAPIError(res, 400, std::string(key) + " is required.");
    // Uid "u", task "t" and block "b" give "users/u/attachments/t/creation-b.bin", the form
    // putCreationFile and creationFile have to be given too.
    const std::string path = "users/" + body["uid"].get<std::string>() + "/attachments/" +
        body["task"].get<std::string>() + "/creation-" + body["block"].get<std::string>() + ".bin";
    const auto stored = creationFiles_.find(path);
    // Without "bytes" the request is a read; an import always has to bring them.
    if (!body.contains("bytes")) {
        if (importing) return sendAPIError(res, 400, "bytes is required.");
        if (stored == creationFiles_.end()) return sendAPIError(res, 404, "No such creation file.");
        const auto& bytes = stored->second;
        return sendJSON(res, 200, json{{"bytes", crypto::StandardBase64::encode(crypto::bytesOf(bytes))}});
    }
    // Text that does not decode and a value that is not text both end up empty here and are
    // refused together.
    const auto bytes =
        body["bytes"].is_string() ? crypto::StandardBase64::decode(body["bytes"].get<std::string>()) : std::nullopt;
    if (!bytes) return sendAPIError(res, 400, "bytes is not Base64.");
    const json previous = body.value("previous", json());
    if (!previous.is_null() && !previous.is_string()) return sendAPIError(res, 400, "previous is not a digest.");
    // A write states what it replaces: nothing for a new file, else the digest of the stored bytes.
    const bool exists = stored != creationFiles_.end();
    if (importing && exists) return sendAPIError(res, 409, "The creation file exists.");
    // With a null "previous" the write conflicts if the file exists; with a digest it conflicts if
    // the file is gone or its bytes hash differently. The digest is computed only after existence
    // is known, as there is no stored entry to read otherwise.
    if (!importing && (previous.is_null() ? exists : !exists || previous != crypto::sha256Hex(stored->second)))
        return sendAPIError(res, 409, "The creation file was changed.");
    creationFiles_[path] = crypto::textOf(*bytes);
    sendJSON(res, 200, json{{"path", path}});
}

void LoopbackCloud::putCreationFile(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    // Stores the raw bytes without the replacement check, so a test can change a file behind a
    // client's back.
    creationFiles_[path] = bytes;
}

std::optional<std::string> LoopbackCloud::creationFile(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = creationFiles_.find(path);
    if (it == creationFiles_.end()) return std::nullopt;
    return it->second;
}

void LoopbackCloud::setResponder(const std::string& route, Responder responder) {
    // Waits until no responder is running, then replaces. This lock is taken before mutex_, as in
    // handle(); the opposite order could deadlock.
    std::unique_lock replacing(respondersInUse_);
    std::lock_guard lock(mutex_);
    if (responder)
        responders_[route] = std::move(responder);
    else
        responders_.erase(route);
}

void LoopbackCloud::setRequestHook(std::function<void(const Request&)> hook) {
    // Unlike setResponder, this does not wait: a request that has already copied the old hook may
    // still call it afterwards.
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

LoopbackCloud::IssuedTokens LoopbackCloud::issueTokens(const std::string& uid) {
    // Registers the pair as a sign-in would, so a test can start out signed in without sending a
    // request or adding a custom token.
    std::lock_guard lock(mutex_);
    ++serial_;
    IssuedTokens tokens{idTokenFor(uid), options_.tokenPrefix + "rt-" + std::to_string(serial_) + "-" + uid};
    idTokens_.insert(tokens.idToken);
    refreshTokens_[tokens.refreshToken] = uid;
    lastRefreshToken_ = tokens.refreshToken;
    return tokens;
}

std::optional<LoopbackCloud::StoredObject> LoopbackCloud::storedObject(
    const std::string& bucket, const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Objects are keyed by bucket and decoded path, joined with a slash.
    auto it = objects_.find(bucket + "/" + path);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
}

void LoopbackCloud::putStoredObject(
    const std::string& bucket, const std::string& path, const std::string& downloadToken) {
    std::lock_guard lock(mutex_);
    // Creates or updates the entry. Only the metadata and the download token are set; content,
    // size and store count keep their previous or default values.
    StoredObject& object = objects_[bucket + "/" + path];
    object.metadata = json{{"name", path}};
    object.downloadToken = downloadToken;
}

void LoopbackCloud::scriptMutation(const std::string& mutationId, const nlohmann::json& result) {
    std::lock_guard lock(mutex_);
    // Null means that the command is left out of the results, as if the service had said nothing
    // about it. The entry stays, so a retry gets the same treatment.
    mutationScripts_[mutationId] = result;
}

std::vector<nlohmann::json> LoopbackCloud::appliedMutations() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

int LoopbackCloud::mutationArrivals(const std::string& mutationId) const {
    std::lock_guard lock(mutex_);
    // Looked up with find, so that asking about an unknown id adds no entry.
    auto it = mutationArrivals_.find(mutationId);
    return it == mutationArrivals_.end() ? 0 : it->second;
}

void LoopbackCloud::answerBatch(const httplib::Request& req, httplib::Response& res) {
    // Parsed before the lock is taken, but the token is checked first, so a malformed body without
    // a valid token is answered 401.
    auto body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex_);
    if (requireIdToken_) {
        auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0 || idTokens_.count(auth.substr(7)) == 0)
            return sendAPIError(res, 401, "Sign in again.");
    }
    if (!body.is_object() || !body.contains("commands") || !body["commands"].is_array())
        return sendAPIError(res, 400, "commands is required.");
    // 25 commands are accepted; a batch of 26 is refused before any of them is applied.
    if (body["commands"].size() > 25) return sendAPIError(res, 400, "Too many commands.");
    json results = json::array();
    for (const auto& command : body["commands"]) {
        if (!command.is_object() || !command.contains("id") || !command["id"].is_string() ||
            !command.contains("verb") || !command["verb"].is_string())
            return sendAPIError(res, 400, "Every command needs an id and a verb.");
        const std::string id = command["id"].get<std::string>();
        // Counts each arrival, repeats and scripted commands included, so a test can tell how
        // often a client retried.
        ++mutationArrivals_[id];
        if (auto scripted = mutationScripts_.find(id); scripted != mutationScripts_.end()) {
            // A scripted command is not added to the applied list, whatever status its result
            // claims.
            if (!scripted->second.is_null()) {
                json result = scripted->second;
                result["mutation_id"] = id;
                results.push_back(result);
            }
            continue;
        }
        // An id is applied once: the first "m1" is stored and answered "applied", a later "m1" is
        // answered "superseded" and not stored, even within one batch.
        const bool seen = std::any_of(applied_.begin(), applied_.end(), [&](const json& c) { return c["id"] == id; });
        if (!seen) applied_.push_back(command);
        results.push_back(json{{"mutation_id", id}, {"status", seen ? "superseded" : "applied"}});
    }
    sendJSON(res, 200, json{{"results", results}});
}

bool LoopbackCloud::storageAuthorized(const httplib::Request& req) const {
    // Callers hold mutex_. Storage expects the scheme "Firebase " (9 characters) where the other
    // services expect "Bearer ".
    if (!requireIdToken_) return true;
    auto auth = req.get_header_value("Authorization");
    return auth.rfind("Firebase ", 0) == 0 && idTokens_.count(auth.substr(9)) > 0;
}

void LoopbackCloud::answerStorageGet(const httplib::Request& req, httplib::Response& res) {
    // "/v0/b/<bucket>/o/<encoded path>"
    const std::string rawPath = req.target.substr(0, req.target.find('?'));
    // For "/v0/b/files/o/a%2Fb" this leaves "files/o/a%2Fb". The slash is at 5, so the bucket is
    // "files" and the path starts at 8, past "/o/", and decodes to "a/b".
    const std::string rest = rawPath.substr(std::string("/v0/b/").size());
    const auto slash = rest.find('/');
    const std::string bucket = percentDecode(rest.substr(0, slash));
    const std::string path = percentDecode(rest.substr(slash + 3));
    std::lock_guard lock(mutex_);
    if (!storageAuthorized(req))
        return sendJSON(res, 401, json{{"error", {{"code", 401}, {"message", "Unauthorized."}}}});
    auto it = objects_.find(bucket + "/" + path);
    if (it == objects_.end()) return sendJSON(res, 404, json{{"error", {{"code", 404}, {"message", "Not Found."}}}});
    const StoredObject& object = it->second;
    // Answers the object's description, not its bytes; the size is sent as text.
    sendJSON(res, 200,
        json{{"name", path}, {"bucket", bucket}, {"contentType", object.contentType},
            {"size", std::to_string(object.size)}, {"downloadTokens", object.downloadToken}});
}

void LoopbackCloud::answerStorageUpload(const httplib::Request& req, httplib::Response& res, const StreamedBody& body) {
    auto bad = [&](const std::string& message) {
        sendJSON(res, 400, json{{"error", {{"code", 400}, {"message", message}}}});
    };
    const std::string rawPath = req.target.substr(0, req.target.find('?'));
    // Cuts the prefix and the trailing "/o": of the 13 characters in "/v0/b/files/o", 13 - 6 - 2 =
    // 5 remain, "files".
    const std::string bucket =
        percentDecode(rawPath.substr(std::string("/v0/b/").size(), rawPath.size() - std::string("/v0/b/").size() - 2));
    auto q = req.target.find('?');
    auto query = parsePairs(q == std::string::npos ? "" : req.target.substr(q + 1), false);
    auto name = pairValue(query, "name");
    {
        // Held for the token check alone; the body is parsed without it, so a large upload does
        // not hold up other requests.
        std::lock_guard lock(mutex_);
        if (!storageAuthorized(req))
            return sendJSON(res, 401, json{{"error", {{"code", 401}, {"message", "Unauthorized."}}}});
    }
    if (!name || name->empty()) return bad("name is required.");
    if (req.get_header_value("X-Goog-Upload-Protocol") != "multipart") return bad("multipart upload expected.");
    const std::string type = req.get_header_value("Content-Type");
    const std::string prefix = "multipart/related; boundary=";
    if (type.rfind(prefix, 0) != 0) return bad("multipart/related expected.");
    // The rest of the header is taken as the boundary, so it has to be unquoted and the last
    // parameter.
    const std::string boundary = type.substr(prefix.size());
    // --B CRLF headers CRLF CRLF metadata CRLF --B CRLF headers CRLF CRLF bytes CRLF --B-- CRLF
    const std::string& head = body.head;
    const std::string opening = "--" + boundary + "\r\n";
    if (head.rfind(opening, 0) != 0) return bad("multipart body expected.");
    // The blank line ends the headers of the metadata part; four characters on, the JSON begins.
    auto metaStart = head.find("\r\n\r\n", opening.size());
    if (metaStart == std::string::npos) return bad("multipart body expected.");
    metaStart += 4;
    const std::string separator = "\r\n--" + boundary + "\r\n";
    // Everything up to the content's first byte has to lie within the kept head, or the upload is
    // refused.
    auto metaEnd = head.find(separator, metaStart);
    if (metaEnd == std::string::npos) return bad("multipart body expected.");
    auto metadata = json::parse(head.substr(metaStart, metaEnd - metaStart), nullptr, false);
    // The object's name comes twice, in the query and in the metadata, and the two must agree.
    if (!metadata.is_object() || metadata.value("name", json()) != json(*name)) return bad("metadata name differs.");
    const auto partHeaders = metaEnd + separator.size();
    auto contentStart = head.find("\r\n\r\n", partHeaders);
    if (contentStart == std::string::npos) return bad("multipart body expected.");
    std::string contentType;
    const std::string headerBlock = head.substr(partHeaders, contentStart - partHeaders);
    // Skips the 14 characters of the header's name. The rest of the block becomes the type, so it
    // is expected to be the part's only header.
    if (headerBlock.rfind("Content-Type: ", 0) == 0) contentType = headerBlock.substr(14);
    contentStart += 4;
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    // The end is checked in the tail, because the head of a large upload stops earlier. The first
    // comparison also keeps the subtraction below from wrapping around.
    if (body.size < contentStart + closing.size() || body.tail.size() < closing.size() ||
        body.tail.compare(body.tail.size() - closing.size(), closing.size(), closing) != 0)
        return bad("multipart body not closed.");
    // With 1000 bytes in all, content starting at 200 and the 9-byte closing of boundary "B", the
    // content is 791 bytes long.
    const std::size_t size = body.size - contentStart - closing.size();

    std::lock_guard lock(mutex_);
    StoredObject& object = objects_[bucket + "/" + *name];
    object.metadata = metadata;
    object.contentType = contentType;
    object.size = size;
    // Equal sizes mean that the head holds the whole body, so the content can be kept. For larger
    // uploads the old bytes are dropped, so they are not taken for the new content.
    if (body.size == head.size())
        object.bytes = head.substr(contentStart, size);
    else
        object.bytes.reset();
    // A new token for each upload, so replacing an object also changes its download token.
    object.downloadToken = "dt-" + std::to_string(++serial_);
    // Counts uploads to this path, which shows a test whether a client sent the same object twice.
    ++object.stores;
    sendJSON(res, 200,
        json{{"name", *name}, {"bucket", bucket}, {"contentType", metadata.value("contentType", "")},
            {"size", std::to_string(size)}, {"downloadTokens", object.downloadToken}});
}

}  // namespace quillmere::testing
