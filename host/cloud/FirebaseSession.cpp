/*
 * Signs in to the identity service, keeps the resulting tokens in memory and sends document
 * requests over REST. signIn and refresh both fill the ID token cache through keepIDToken, and
 * idToken decides whether that cache still serves or a refresh is due. The document calls go
 * through documentRequest, which builds the address and body, obtains a token and sends; the
 * caller then judges the status. Network waits let other calls change the tokens, so
 * signInGeneration_ marks which sign-in a refresh belongs to. Failure sentences that quote a
 * service's reply pass through redacted first.
 */
#include "host/cloud/FirebaseSession.h"

#include "host/cloud/CloudHTTP.h"
#include "host/cloud/CloudValues.h"
#include "host/core-link/HostLog.h"

#include <charconv>
#include <cmath>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

using cloudhttp::member;
using cloudhttp::parseObject;

HostError signInFailed(std::string message) { return HostError(HostError::Code::signInFailed, std::move(message)); }
HostError signInRevoked(std::string message) { return HostError(HostError::Code::signInRevoked, std::move(message)); }

bool hasText(const json& object, const char* name) { return cloudhttp::textMember(object, name).has_value(); }

// Percent-encoding of a form value: every byte other than an ASCII letter or digit.
std::string formEncode(const std::string& text) { return cloudhttp::percentEncode(text, ""); }

// The "fields" member of a document reply decoded; a missing or malformed member is an empty map.
FirebaseSession::Fields fieldsOf(const json& reply) {
    const json* fields = member(reply, "fields");
    return FirebaseSession::decodeFields(fields && fields->is_object() ? *fields : json::object());
}

}  // namespace

// Members are initialised in the order the header declares them, not the order written here.
// options_ comes last there, so http_ reads options.sessionTimeout before options is moved from.
FirebaseSession::FirebaseSession(HostConfig config, std::optional<std::string> refreshToken, Options options)
    : config_(std::move(config)), http_(cloudhttp::makeManager(options.sessionTimeout)),
      refreshToken_(std::move(refreshToken)), idTokenExpiry_(std::chrono::system_clock::time_point::min()),
      options_(std::move(options)) { }

FirebaseSession::~FirebaseSession() = default;

// The clock is dereferenced without a test, so Options must carry one that outlives the session.
std::chrono::system_clock::time_point FirebaseSession::now() const { return options_.clock->now(); }

// Redaction happens here, so callers may pass text with a path or service message in it as it
// stands. Without a log the text is dropped.
void FirebaseSession::log(const std::string& text) const {
    if (options_.log) options_.log->write(redacted(text));
}

// extra is for a secret that the members do not hold at that moment: signIn's custom token, or the
// refresh token that refresh sent and that another call may have replaced during the wait.
std::string FirebaseSession::redacted(std::string text, const std::string& extra) const {
    text = cloudhttp::redact(std::move(text), config_.firebaseAPIKey);
    if (refreshToken_) text = cloudhttp::redact(std::move(text), *refreshToken_);
    if (idToken_) text = cloudhttp::redact(std::move(text), *idToken_);
    return cloudhttp::redact(std::move(text), extra);
}

// Any status other than 404 or 403 returns false and logs nothing, which leaves the caller to
// handle it.
bool FirebaseSession::logAbsence(const char* operation, const std::string& path, int status) const {
    // Callers take both absences alike; the log keeps them apart for whoever reads it later.
    if (status == 404)
        log(std::string("document ") + operation + " " + path + ": not found (404)");
    else if (status == 403)
        log(std::string("document ") + operation + " " + path + ": access refused (403)");
    else
        return false;
    return true;
}

std::string FirebaseSession::serviceURL(const std::string& path, const std::string& host) const {
    const std::string key = "?key=" + cloudhttp::percentEncode(config_.firebaseAPIKey);
    // With an emulator set, the real host name becomes the first path segment, so one emulator
    // address can stand in for both the identity and the token service.
    if (config_.authEmulatorHost) return "http://" + *config_.authEmulatorHost + "/" + host + "/" + path + key;
    return "https://" + host + "/" + path + key;
}

// Walks the path one slash at a time, so slashes stay separators while each segment is encoded by
// itself. "a/b/" yields "a", "b" and then an empty segment, which throws; an empty path throws the
// same way on its first round. Dot segments are refused because URL handling may collapse them and
// so address a different document.
std::string FirebaseSession::documentURL(const std::string& path, const std::string& query) const {
    std::string encoded;
    std::string::size_type start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            throw signInFailed("The document path \"" + path + "\" is not valid.");
        if (!encoded.empty()) encoded += '/';
        encoded += cloudhttp::percentEncode(segment);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string base = config_.firestoreEmulatorHost ? "http://" + *config_.firestoreEmulatorHost
                                                           : std::string("https://") + documentHost;
    // The query is appended as given, so the caller must have encoded the names in it.
    return base + "/v1/projects/" + config_.projectId + "/databases/(default)/documents/" + encoded + query;
}

double FirebaseSession::lifetimeOf(const json* expiresIn) {
    double seconds = defaultLifetime;
    if (expiresIn && expiresIn->is_string()) {
        // A leading "+" reads as a sign, which from_chars alone would refuse; white space does not.
        std::string_view text = expiresIn->get_ref<const std::string&>();
        // A lone "+" or a second sign keeps its plus, so from_chars refuses the text and the
        // default stands.
        if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
        double parsed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The number must use up the whole text: "1800" gives 1800, while "1800s" stops at the "s"
        // and leaves 3600.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) seconds = parsed;
    } else if (expiresIn && expiresIn->is_number()) {
        seconds = expiresIn->get<double>();
    }
    // The finite test is needed besides the range tests, since from_chars accepts "nan" and a NaN
    // compares false with both limits. Exactly 86400 is still accepted; 90000 falls back to 3600
    // and is not cut down to the limit.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > maximumLifetime) return defaultLifetime;
    return seconds;
}

// The expiry counts from the reply's arrival by the local clock. With a lifetime of 3600 s and the
// 300 s margin, idToken hands this token out for just under 3300 s.
void FirebaseSession::keepIDToken(std::string token, const json* expiresIn) {
    const auto lifetime = std::chrono::duration<double>(lifetimeOf(expiresIn));
    idToken_ = std::move(token);
    idTokenExpiry_ = now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime);
}

// The refresh token and the generation stay as they are, so a refresh already under way may still
// fill the cache; reload is the call that shuts such a reply out.
void FirebaseSession::forgetIDToken() {
    idToken_.reset();
    idTokenExpiry_ = std::chrono::system_clock::time_point::min();
}

// Nothing here suspends, so no other call on the thread can see the new refresh token beside the
// old ID token.
void FirebaseSession::reload(std::optional<std::string> refreshToken) {
    ++signInGeneration_;
    refreshToken_ = std::move(refreshToken);
    forgetIDToken();
}

std::string FirebaseSession::errorMessage(const json& reply) {
    if (const json* error = member(reply, "error")) {
        if (const json* message = member(*error, "message"); message && message->is_string())
            return message->get<std::string>();
        if (error->is_string()) return error->get<std::string>();
    }
    return "unknown error";
}

// The session changes only after a complete reply, so a failed sign-in leaves the previous one in
// use. The token is taken by value because it is needed again after the wait, for redaction.
QCoro::Task<std::string> FirebaseSession::signIn(std::string customToken) {
    auto request =
        cloudhttp::makeRequest(serviceURL("v1/accounts:signInWithCustomToken", identityHost), options_.requestTimeout);
    request.setRawHeader("Content-Type", "application/json");
    std::string body;
    // dump throws when the text is not valid UTF-8; the exception becomes a HostError like the
    // other failures.
    try {
        body = json{{"token", customToken}, {"returnSecureToken", true}}.dump();
    } catch (const json::exception&) {
        throw signInFailed("Sign-in with the pairing token failed: the token is not valid text.");
    }
    const auto reply = co_await cloudhttp::send(*http_, request, "POST", QByteArray::fromStdString(body), &ending_);
    const json object = parseObject(reply.body);
    // Both tokens must be present as text before either is stored, or an ID token could end up
    // beside the refresh token of another sign-in.
    if (reply.status == 200 && !object.empty() && hasText(object, "idToken") && hasText(object, "refreshToken")) {
        std::string received = object["refreshToken"].get<std::string>();
        keepIDToken(object["idToken"].get<std::string>(), member(object, "expiresIn"));
        refreshToken_ = received;
        ++signInGeneration_;  // a refresh of the previous sign-in still out keeps nothing
        log("sign-in: signed in with the pairing token");
        co_return received;
    }
    throw signInFailed(redacted("Sign-in with the pairing token failed: " + errorMessage(object), customToken));
}

QCoro::Task<std::string> FirebaseSession::idToken() {
    // A copy: QCoro's co_return of an lvalue moves from it, which would empty the cache.
    if (idToken_ && idTokenExpiry_ > now() + refreshMargin) co_return std::string(*idToken_);
    // Also the guard for refresh, which dereferences refreshToken_ without a test.
    if (!refreshToken_) throw signInRevoked("This Mac is not signed in.");
    co_return co_await refresh();
}

QCoro::Task<std::string> FirebaseSession::refresh() {
    // Copies taken before the wait, because signIn or reload can replace both members while the
    // request is out. The token is needed later for redaction, the generation to tell whether the
    // reply still counts.
    const std::string sent = *refreshToken_;
    const std::uint64_t generation = signInGeneration_;
    auto request = cloudhttp::makeRequest(serviceURL("v1/token", secureTokenHost), options_.requestTimeout);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    const std::string body = "grant_type=refresh_token&refresh_token=" + formEncode(sent);
    const auto reply = co_await cloudhttp::send(*http_, request, "POST", QByteArray::fromStdString(body), &ending_);
    const json object = parseObject(reply.body);
    if (reply.status == 200 && !object.empty() && hasText(object, "id_token")) {
        std::string token = object["id_token"].get<std::string>();
        // A reload while the request was out replaced the sign-in it belonged to; its reply must not
        // bring that sign-in back. The caller, who asked before the reload, still gets its token.
        if (generation != signInGeneration_) co_return token;
        keepIDToken(token, member(object, "expires_in"));
        // A reply without a new refresh token keeps the current one.
        if (hasText(object, "refresh_token")) {
            std::string rotated = object["refresh_token"].get<std::string>();
            if (rotated != refreshToken_.value_or(""))
                log("sign-in: the token service replaced the refresh token; the new one is kept in memory only "
                    "and the keychain still holds the one from pairing");
            refreshToken_ = std::move(rotated);
        }
        co_return token;
    }
    const std::string message = errorMessage(object);
    // Searched for within the message, since the code may come with other text around it. These
    // codes mean a new pairing is needed; any other failure is reported as signInFailed and leaves
    // the tokens untouched.
    for (const char* code : {"TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND", "INVALID_REFRESH_TOKEN"})
        if (message.find(code) != std::string::npos) throw signInRevoked(redacted(message, sent));
    throw signInFailed(redacted("Could not refresh the sign-in: " + message, sent));
}

// The address and body are prepared before the token is requested, so a bad path or an unwritable
// field fails without any network traffic. The reference parameters must outlive the waits, which
// holds because callers keep them in their own coroutine frames and await at once. Null fields
// mean a request without a body.
QCoro::Task<FirebaseSession::DocumentReply> FirebaseSession::documentRequest(
    const std::string& path, const std::string& query, const char* method, const Fields* fields) {
    const std::string url = documentURL(path, query);
    std::string body;
    if (fields) {
        try {
            body = json{{"fields", encodeFields(*fields)}}.dump();
        } catch (const HostError& e) {
            throw signInFailed("Writing " + path + " failed: " + e.message());
        } catch (const json::exception&) {
            throw signInFailed("Writing " + path + " failed: a field value cannot be written as JSON.");
        }
    }
    const std::string token = co_await idToken();
    auto request = cloudhttp::makeRequest(url, options_.requestTimeout);
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    if (fields) request.setRawHeader("Content-Type", "application/json");
    const auto reply = co_await cloudhttp::send(*http_, request, method, QByteArray::fromStdString(body), &ending_);
    co_return DocumentReply{reply.status, parseObject(reply.body)};
}

QCoro::Task<void> FirebaseSession::write(std::string path, Fields fields) {
    // Neither a mask nor a precondition is sent, which is what lets this PATCH create the document
    // and drop fields not given; update sends both.
    const auto reply = co_await documentRequest(path, "", "PATCH", &fields);
    if (reply.status == 200) co_return;
    throw signInFailed(
        redacted("Writing " + path + " failed (" + std::to_string(reply.status) + "): " + errorMessage(reply.object)));
}

QCoro::Task<std::optional<FirebaseSession::Fields>> FirebaseSession::read(std::string path) {
    const auto reply = co_await documentRequest(path, "", "GET", nullptr);
    if (logAbsence("read", path, reply.status)) co_return std::nullopt;
    if (reply.status == 200) co_return fieldsOf(reply.object);
    throw signInFailed(
        redacted("Reading " + path + " failed (" + std::to_string(reply.status) + "): " + errorMessage(reply.object)));
}

QCoro::Task<std::optional<FirebaseSession::Fields>> FirebaseSession::readConfirmed(std::string path) {
    const auto reply = co_await documentRequest(path, "", "GET", nullptr);
    if (reply.status == 200) co_return fieldsOf(reply.object);
    const json* error = member(reply.object, "error");
    const std::string message = errorMessage(reply.object);
    // A plain 404 is not enough: the error must carry the status NOT_FOUND and quote this very
    // document. The closing quote in the search keeps "hosts/a" from matching a message about
    // "hosts/ab". A missing status member compares unequal, so it ends in the throw below.
    if (reply.status == 404 && error && cloudhttp::textMember(*error, "status") == "NOT_FOUND" &&
        message.find("/documents/" + path + "\"") != std::string::npos) {
        logAbsence("read", path, 404);
        co_return std::nullopt;
    }
    throw signInFailed(redacted("Reading " + path + " failed (" + std::to_string(reply.status) + "): " + message));
}

QCoro::Task<std::optional<FirebaseSession::Fields>> FirebaseSession::update(std::string path, Fields fields) {
    // Fields is an ordered map, so the mask comes out sorted by name.
    std::string query = "?";
    // Fields a and b give "?updateMask.fieldPaths=a&updateMask.fieldPaths=b". The mask limits the
    // change to these names, and the size test leaves out the "&" before the first.
    for (const auto& [name, value] : fields) {
        if (query.size() > 1) query += '&';
        query += "updateMask.fieldPaths=" + cloudhttp::percentEncode(name);
    }
    // Without this precondition the PATCH would create a missing document.
    query += "&currentDocument.exists=true";
    const auto reply = co_await documentRequest(path, query, "PATCH", &fields);
    const std::string message = errorMessage(reply.object);
    if (reply.status == 200) co_return fieldsOf(reply.object);
    // Only a 400 with one of these texts counts as a missing document; any other 400, such as a
    // rejected value, throws below.
    if (reply.status == 400 &&
        (message.find("FAILED_PRECONDITION") != std::string::npos || message.find("no entity") != std::string::npos)) {
        log("document update " + path + ": not updated, the document does not exist (400)");
        co_return std::nullopt;
    }
    if (logAbsence("update", path, reply.status)) co_return std::nullopt;
    throw signInFailed(redacted("Writing " + path + " failed (" + std::to_string(reply.status) + "): " + message));
}

json FirebaseSession::encodeValue(const json& value) { return cloudvalues::encodeValue(value); }

json FirebaseSession::encodeFields(const Fields& fields) { return cloudvalues::encodeFields(fields); }

json FirebaseSession::decodeValue(const json& typed) { return cloudvalues::decodeValue(typed); }

FirebaseSession::Fields FirebaseSession::decodeFields(const json& fields) { return cloudvalues::decodeFields(fields); }

}  // namespace quillmere::host
