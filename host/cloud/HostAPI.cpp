/*
 * Calls the host service's routes for pairing, version floors, devices and account keys. Most
 * calls build a JSON object and hand it to post, which returns the status and the reply object;
 * the caller then turns them into a record, an outcome or a HostError. floors sends its own GET.
 * Replies that become records go through decodeRecord, driven by wireFields tables. The orvo and
 * rekey calls run guardAccount before anything is sent, and network waits end on either the
 * caller's cancellation or the object's own ending_.
 */
#include "host/cloud/HostAPI.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"

#include "host/cloud/CloudHTTP.h"
#include "platform/updater/Version.h"

#include <algorithm>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

using cloudhttp::member;
using cloudhttp::parseObject;
using cloudhttp::textMember;

// Reads one reply record through the record engine; a missing required key or a wrong type
// names the key in the sentence.
template <class R> R decodeRecord(const json& object, const char* record) {
    try {
        // The body was parsed and its nesting bounded already; the engine reads its own values.
        return core::wire::fromJSON<R>(core::readWireJSON(object.dump()));
    } catch (const core::CoreError& e) {
        const std::string& path = e.keyPath();
        std::string what = "the reply is not a JSON object";
        if (!path.empty()) {
            // Only the top-level key is named. With the path "secret" and the code missingKey the
            // sentence says it is missing; with "cli_floors.x" the key is "cli_floors", which
            // differs from the path, so the sentence says it has the wrong type even if something
            // inside it was missing.
            const std::string key = path.substr(0, path.find_first_of(".["));
            what = "the key \"" + key + "\" " +
                (e.code() == core::CoreError::Code::missingKey && key == path ? "is missing" : "has the wrong type");
        }
        throw HostError(
            HostError::Code::badRecord, std::string("The ") + record + " reply could not be read: " + what + ".");
    }
}

// The status travels in the error beside the sentence, so a caller can tell refusals apart without
// reading text.
HostError apiError(int status, std::string message) {
    return HostError(HostError::Code::apiRefused, std::move(message), status);
}

// A carriage return or line feed would end the header and let the rest of the value pass as
// another one. A NUL is refused with the same sentence.
void requireHeaderSafe(const std::string& value) {
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
        throw HostError(HostError::Code::badRecord, "A request header value holds a line break.");
}

}  // namespace

// The return type is deduced, so this table and the ones after it must stand above the decode
// functions that use them. The quoted names are the keys on the wire and must match the service,
// whatever the members are called.
auto HostAPI::Begin::wireFields() {
    using namespace core::wire;
    return fields(required("code", &Begin::code), required("secret", &Begin::secret), required("url", &Begin::url),
        required("expires_at", &Begin::expires_at), required("fingerprint", &Begin::fingerprint));
}

// min_host_version may be absent, which fits meets, where an absent floor holds nobody back.
auto HostAPI::Floors::wireFields() {
    using namespace core::wire;
    return fields(required("protocol", &Floors::protocol_), required("min_protocol", &Floors::min_protocol),
        optional("min_host_version", &Floors::min_host_version), required("cli_floors", &Floors::cli_floors));
}

// Each count names 0 as its fallback, unlike the keys of the other tables, so the counts are not a
// condition for a start-over to succeed.
auto HostAPI::ResetCounts::wireFields() {
    using namespace core::wire;
    return fields(lenient("revoked_keys", &ResetCounts::revokedKeys, std::int64_t(0)),
        lenient("unpaired_macs", &ResetCounts::unpairedMacs, std::int64_t(0)));
}

auto HostAPI::Invitation::wireFields() {
    using namespace core::wire;
    using I = Invitation;
    return fields(required("generation", &I::generation), required("wrapped", &I::wrapped),
        required("instance", &I::instance), optional("taskId", &I::taskId), optional("title", &I::title),
        optional("epoch", &I::epoch), required("expires", &I::expires));
}

HostAPI::Begin HostAPI::decodeBegin(const json& object) { return decodeRecord<Begin>(object, "pairing"); }

HostAPI::Floors HostAPI::decodeFloors(const json& object) { return decodeRecord<Floors>(object, "version floors"); }

HostAPI::Reservation HostAPI::decodeReservation(const json& object) {
    return decodeRecord<Reservation>(object, "reservation");
}

HostAPI::Invitation HostAPI::decodeInvitation(const json& object) {
    return decodeRecord<Invitation>(object, "invitation");
}

HostAPI::HostAPI(const HostConfig& config, Options options) : HostAPI(config.apiBase, options) { }

// builtInOrigin_ comes from a default HostConfig, not from the base passed in, so guardAccount
// still compares with the built-in address when this object was given another one.
HostAPI::HostAPI(QUrl base, Options options)
    : base_(std::move(base)), builtInOrigin_(HostConfig().apiBase.toString(QUrl::FullyEncoded).toStdString()),
      session_(cloudhttp::makeManager(options.sessionTimeout)), options_(options) { }

// Adds the slash between base and path when the base lacks one, so paths are passed without a
// leading slash.
std::string HostAPI::address(const std::string& path) const {
    std::string text = base_.toString(QUrl::FullyEncoded).toStdString();
    if (text.empty() || text.back() != '/') text += '/';
    return text + path;
}

// Keeps account tokens from going to an arbitrary configured server. The whole encoded address is
// compared, not just its host, so even an added trailing slash is refused unless the address is a
// loopback one.
void HostAPI::guardAccount() const {
    const std::string text = base_.toString(QUrl::FullyEncoded).toStdString();
    if (text == builtInOrigin_ || HostConfig::isLoopbackURL(text)) return;
    throw HostError(HostError::Code::badURL);
}

// An HTTP status is never an error here: it is returned for the caller to judge, and only a bad
// header value, an unwritable body or a failed send throws. token and rekey each add their headers
// only when given.
QCoro::Task<std::pair<int, HostAPI::Object>> HostAPI::post(std::string path, Object body,
    std::optional<std::string> token, const Reservation* rekey, const Cancellation* cancel) const {
    auto request = cloudhttp::makeRequest(address(path), options_.requestTimeout);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", QByteArray::fromStdString("QuillmereHost/" + HostConfig::appVersion()));
    if (token) {
        requireHeaderSafe(*token);
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    }
    if (rekey) {
        // Values from a reservation came from a reply, so they get the same header check as the
        // token.
        requireHeaderSafe(rekey->id);
        request.setRawHeader("x-board-rekey-id", QByteArray::fromStdString(rekey->id));
        if (rekey->epoch) {
            requireHeaderSafe(*rekey->epoch);
            request.setRawHeader("x-board-epoch", QByteArray::fromStdString(*rekey->epoch));
        }
    }
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8, for instance in a name or code passed in.
        text = json(body).dump();
    } catch (const json::exception&) {
        throw HostError(HostError::Code::badRecord, "The request could not be written as JSON.");
    }
    // Must be a named local: send holds a pointer to it across the wait, so it has to live in this
    // frame until the reply is in.
    const JoinedCancellation stop(cancel, ending_.get());
    const auto reply =
        co_await cloudhttp::send(*session_, request, "POST", QByteArray::fromStdString(text), stop.get());
    // A body that is not a JSON object arrives as an empty object, so callers can look up members
    // without testing for it and find them absent.
    co_return std::pair<int, Object>{reply.status, parseObject(reply.body).get<Object>()};
}

QCoro::Task<HostAPI::Begin> HostAPI::begin(std::string publicKey, const Cancellation* cancel) const {
    Object body{{"public_key", publicKey}, {"name", HostConfig::computerName()}, {"model", HostConfig::macModelName()},
        {"os", HostConfig::osVersion()}, {"app_version", HostConfig::appVersion()}, {"protocol", 1}};
    const auto answer = co_await post("api/host/pair/begin", std::move(body), std::nullopt, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    // Only 201 counts as started; a 200 is refused like any other status, with the service's own
    // sentence when it sends one.
    if (status == 201) co_return decodeBegin(json(reply));
    throw apiError(status, textMember(json(reply), "error").value_or("Could not start pairing. Try again."));
}

// One poll of a pairing under way. Waiting tells the caller to ask again, Paired and Expired end
// the pairing, and a throw stops it.
QCoro::Task<HostAPI::WaitOutcome> HostAPI::wait(
    std::string code, std::string secret, const Cancellation* cancel) const {
    Object body{{"code", code}, {"secret", secret}};
    const auto answer = co_await post("api/host/pair/wait", std::move(body), std::nullopt, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    if (status == 200) {
        const auto state = textMember(object, "status");
        if (state == "paired") {
            auto customToken = textMember(object, "custom_token");
            auto uid = textMember(object, "uid");
            auto hostId = textMember(object, "host_id");
            auto wrappedKey = textMember(object, "wrapped_key");
            // The email may be missing, but without any one of these four the pairing is unusable.
            // The error carries status 200 because the request itself succeeded.
            if (!customToken || !uid || !hostId || !wrappedKey)
                throw apiError(200, "Pairing did not finish. Pair again.");
            co_return Paired{*customToken, *uid, *hostId, *wrappedKey, textMember(object, "email")};
        }
        if (state == "expired") co_return Expired{};
        // A missing or unknown status also counts as waiting, so a new intermediate state does not
        // break the pairing.
        co_return Waiting{};
    }
    if (status == 429) {
        // The pause is served here, so a caller that polls again at once still slows down. It
        // listens to both cancellations, so quitting does not have to wait it out.
        const JoinedCancellation stop(cancel, ending_.get());
        co_await cloudhttp::pause(*options_.clock, rateLimitPause, stop.get());
        co_return Waiting{};
    }
    throw apiError(status, "Pairing stopped. Try again.");
}

QCoro::Task<HostAPI::Floors> HostAPI::floors(const Cancellation* cancel) const {
    auto request = cloudhttp::makeRequest(address("api/host/floors"), options_.requestTimeout);
    request.setRawHeader("User-Agent", QByteArray::fromStdString("QuillmereHost/" + HostConfig::appVersion()));
    const JoinedCancellation stop(cancel, ending_.get());
    const auto reply = co_await cloudhttp::send(*session_, request, "GET", {}, stop.get());
    if (reply.status != 200) throw apiError(reply.status, "Could not check which version Quillmere needs.");
    // Uses parseReply and not parseObject, so a body that is no object reaches decodeRecord as it
    // is and not as an empty object.
    co_return decodeFloors(cloudhttp::parseReply(reply.body));
}

QCoro::Task<HostAPI::ResetCounts> HostAPI::resetDevices(std::string token, const Cancellation* cancel) const {
    Object body{};
    // The token is copied into post, not moved, because the failure sentence below still needs it
    // for redaction: the service's text could repeat it.
    const auto answer = co_await post("api/host/reset-devices", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    if (status == 200) co_return decodeRecord<ResetCounts>(object, "start-over");
    throw apiError(
        status, cloudhttp::redact(textMember(object, "error").value_or("Could not start over. Try again."), token));
}

QCoro::Task<void> HostAPI::unpair(std::string deviceId, std::string token, const Cancellation* cancel) const {
    Object body{{"device_id", deviceId}};
    const auto answer = co_await post("api/host/unpair", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    // The reply's body is not read on success; status 200 alone confirms the unpairing.
    if (status == 200) co_return;
    throw apiError(
        status, cloudhttp::redact(textMember(json(reply), "error").value_or("Could not unpair. Try again."), token));
}

QCoro::Task<HostAPI::Invitation> HostAPI::orvoInvite(std::string token, const Cancellation* cancel) const {
    guardAccount();
    // An empty Object is written as "{}", not as null, so the service still receives a JSON
    // object.
    Object body{};
    const auto answer = co_await post("api/account/orvo-invite", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    // Unlike the pairing calls, the account calls drop the service's error text and report one
    // fixed code.
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    co_return decodeInvitation(json(reply));
}

// Uses the same route as orvoInvite; the "cancel" member, holding the generation to withdraw,
// makes the difference. Success is 204 here, so a 200 is refused.
QCoro::Task<void> HostAPI::cancelOrvoInvite(
    std::string token, std::string generation, const Cancellation* cancel) const {
    guardAccount();
    Object body{{"cancel", generation}};
    const auto answer = co_await post("api/account/orvo-invite", std::move(body), token, nullptr, cancel);
    if (answer.first != 204) throw HostError(HostError::Code::badServerResponse);
}

QCoro::Task<std::optional<HostAPI::Reservation>> HostAPI::rekeyCheck(
    std::string token, const Cancellation* cancel) const {
    guardAccount();
    Object body{{"orvo_rekey", 1}, {"orvo_admission", 1}};
    const auto answer = co_await post("api/account/rekey-check", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    const json object(reply);
    // No reservation is returned when "original" is the Boolean true. Text such as "true" or the
    // number 1 does not count, and the reply must then decode as a reservation.
    if (const json* original = member(object, "original"); original && original->is_boolean() && original->get<bool>())
        co_return std::nullopt;
    co_return decodeReservation(object);
}

QCoro::Task<void> HostAPI::orvoEnroll(
    std::string token, std::string generation, std::string proof, const Cancellation* cancel) const {
    guardAccount();
    Object body{{"generation", generation}, {"proof", proof}, {"orvo_admission", 1}, {"orvo_rekey", 1}};
    const auto answer = co_await post("api/account/orvo-enroll", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    const std::string state = textMember(object, "status").value_or("");
    // The reply must echo the generation that was sent, so a confirmation of another one is not
    // taken for this one. A missing member compares unequal and throws too.
    if (status != 200 || textMember(object, "generation") != generation ||
        (state != "initialized" && state != "confirmed"))
        throw HostError(HostError::Code::badServerResponse);
}

QCoro::Task<HostAPI::RekeyStart> HostAPI::rekeyBegin(
    std::string token, Reservation ticket, const Cancellation* cancel) const {
    guardAccount();
    Object body{};
    const auto answer = co_await post("api/account/rekey-begin", std::move(body), token, &ticket, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    const json* retiredValue = member(object, "retired");
    const bool retired = retiredValue && retiredValue->is_boolean() && retiredValue->get<bool>();
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    // active and retired must be opposites: true with false or false with true passes, equal
    // values throw. When active is missing or not a Boolean, only retired being true is accepted.
    // A reply that contradicts itself is therefore never used.
    if (const json* active = member(object, "active"); active && active->is_boolean()) {
        if (active->get<bool>() == retired) throw HostError(HostError::Code::badServerResponse);
    } else if (!retired) {
        throw HostError(HostError::Code::badServerResponse);
    }
    // The reservation is nested in this reply, whereas rekeyCheck decodes the whole reply as one.
    const json* reservation = member(object, "reservation");
    if (!reservation || !reservation->is_object()) throw HostError(HostError::Code::badServerResponse);
    co_return RekeyStart{decodeReservation(*reservation), retired};
}

// Text that does not parse gives none and not an empty list, so callers can tell the two apart.
std::optional<std::vector<std::int64_t>> HostAPI::versionComponents(const std::string& text) {
    const auto version = platform::Version::parse(text);
    if (!version) return std::nullopt;
    return version->release();
}

bool HostAPI::meets(const std::string& version, const std::optional<std::string>& floor) {
    // An empty floor is treated as no floor at all.
    if (!floor || floor->empty()) return true;
    // A floor this copy cannot read holds nobody back; a version it cannot read meets no floor.
    const auto wanted = platform::Version::parse(*floor);
    // The floor is judged before the version, so when neither can be read the answer is true.
    if (!wanted) return true;
    const auto have = platform::Version::parse(version);
    return have && *have >= *wanted;
}

}  // namespace quillmere::host
