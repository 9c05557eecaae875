#include "host/cloud/HostAPI.h"

#include "host/cloud/CloudHTTP.h"
#include "core/documents/JSONNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

using cloudhttp::member;
using cloudhttp::parseObject;
using cloudhttp::textMember;

// An integral JSON number in the 64-bit range; Booleans and fractions are not integers.
std::optional<std::int64_t> integerOf(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) return core::toInt64(value.get<double>(), core::IntRounding::exact);
    return std::nullopt;
}

// Reads the keys of one reply record; a missing required key or a wrong type names the key.
class RecordReader {
public:
    RecordReader(const json& object, const char* record) : object_(object), record_(record) {
        if (!object_.is_object()) fail("the reply is not a JSON object");
    }

    std::string text(const char* key) const {
        const json& value = required(key);
        if (!value.is_string()) wrongType(key);
        return value.get<std::string>();
    }
    std::optional<std::string> optionalText(const char* key) const {
        const json* value = member(object_, key);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_string()) wrongType(key);
        return value->get<std::string>();
    }
    std::int64_t integer(const char* key) const {
        auto value = integerOf(required(key));
        if (!value) wrongType(key);
        return *value;
    }
    double number(const char* key) const {
        const json& value = required(key);
        if (!value.is_number()) wrongType(key);
        return value.get<double>();
    }
    std::vector<std::string> texts(const char* key) const {
        const json& value = required(key);
        if (!value.is_array()) wrongType(key);
        std::vector<std::string> out;
        for (const auto& element : value) {
            if (!element.is_string()) wrongType(key);
            out.push_back(element.get<std::string>());
        }
        return out;
    }
    std::map<std::string, std::string> textMap(const char* key) const {
        const json& value = required(key);
        if (!value.is_object()) wrongType(key);
        std::map<std::string, std::string> out;
        for (const auto& [name, element] : value.items()) {
            if (!element.is_string()) wrongType(key);
            out.emplace(name, element.get<std::string>());
        }
        return out;
    }

private:
    const json& required(const char* key) const {
        const json* value = member(object_, key);
        if (!value || value->is_null()) fail(std::string("the key \"") + key + "\" is missing");
        return *value;
    }
    [[noreturn]] void wrongType(const char* key) const {
        fail(std::string("the key \"") + key + "\" has the wrong type");
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw HostError(HostError::Code::badRecord, std::string("The ") + record_ + " reply could not be read: " + what + ".");
    }

    const json& object_;
    const char* record_;
};

HostError apiError(int status, std::string message) {
    return HostError(HostError::Code::apiRefused, std::move(message), status);
}

void requireHeaderSafe(const std::string& value) {
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
        throw HostError(HostError::Code::badRecord, "A request header value holds a line break.");
}

}  // namespace

OrvoReservation OrvoReservation::fromJSON(const json& object) {
    RecordReader r(object, "reservation");
    return OrvoReservation{r.text("id"),       r.text("uid"),   r.text("pairing"),       r.text("instance"),
                           r.text("previous"), r.text("proof"), r.optionalText("epoch")};
}

json OrvoReservation::toJSON() const {
    json out{{"id", id}, {"uid", uid}, {"pairing", pairing}, {"instance", instance}, {"previous", previous}, {"proof", proof}};
    if (epoch) out["epoch"] = *epoch;
    return out;
}

HostAPI::Begin HostAPI::decodeBegin(const json& object) {
    RecordReader r(object, "pairing");
    return Begin{r.text("code"), r.text("secret"), r.text("url"), r.number("expires_at"), r.texts("fingerprint")};
}

HostAPI::Floors HostAPI::decodeFloors(const json& object) {
    RecordReader r(object, "version floors");
    return Floors{r.integer("protocol"), r.integer("min_protocol"), r.optionalText("min_host_version"),
                  r.textMap("cli_floors")};
}

HostAPI::Invitation HostAPI::decodeInvitation(const json& object) {
    RecordReader r(object, "invitation");
    Invitation out;
    out.generation = r.text("generation");
    out.wrapped = r.text("wrapped");
    out.instance = r.text("instance");
    out.taskId = r.optionalText("taskId");
    out.title = r.optionalText("title");
    out.epoch = r.optionalText("epoch");
    out.expires = r.integer("expires");
    return out;
}

HostAPI::HostAPI(const HostConfig& config) : HostAPI(config.apiBase, Options{}) {}

HostAPI::HostAPI(const HostConfig& config, Options options) : HostAPI(config.apiBase, options) {}

HostAPI::HostAPI(QUrl base, Options options)
    : base_(std::move(base)),
      builtInOrigin_(HostConfig().apiBase.toString(QUrl::FullyEncoded).toStdString()),
      session_(cloudhttp::makeManager(options.sessionTimeout)),
      options_(options) {}

std::string HostAPI::address(const std::string& path) const {
    std::string text = base_.toString(QUrl::FullyEncoded).toStdString();
    if (text.empty() || text.back() != '/') text += '/';
    return text + path;
}

void HostAPI::guardAccount() const {
    const std::string text = base_.toString(QUrl::FullyEncoded).toStdString();
    if (text == builtInOrigin_ || HostConfig::isLoopbackURL(text)) return;
    throw HostError(HostError::Code::badURL);
}

QCoro::Task<std::pair<int, HostAPI::Object>> HostAPI::post(std::string path, Object body,
                                                          std::optional<std::string> token,
                                                          const OrvoReservation* rekey,
                                                          const Cancellation* cancel) const {
    auto request = cloudhttp::makeRequest(address(path), options_.requestTimeout);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", QByteArray::fromStdString("QuillmereHost/" + HostConfig::appVersion()));
    if (token) {
        requireHeaderSafe(*token);
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    }
    if (rekey) {
        requireHeaderSafe(rekey->id);
        request.setRawHeader("x-board-rekey-id", QByteArray::fromStdString(rekey->id));
        if (rekey->epoch) {
            requireHeaderSafe(*rekey->epoch);
            request.setRawHeader("x-board-epoch", QByteArray::fromStdString(*rekey->epoch));
        }
    }
    std::string text;
    try {
        text = json(body).dump();
    } catch (const json::exception&) {
        throw HostError(HostError::Code::badRecord, "The request could not be written as JSON.");
    }
    const auto reply = co_await cloudhttp::send(*session_, request, "POST", QByteArray::fromStdString(text), cancel);
    co_return std::pair<int, Object>{reply.status, parseObject(reply.body).get<Object>()};
}

QCoro::Task<HostAPI::Begin> HostAPI::begin(std::string publicKey, const Cancellation* cancel) const {
    Object body{{"public_key", publicKey},
                {"name", HostConfig::computerName()},
                {"model", HostConfig::macModelName()},
                {"os", HostConfig::osVersion()},
                {"app_version", HostConfig::appVersion()},
                {"protocol", 1}};
    const auto answer = co_await post("api/host/pair/begin", std::move(body), std::nullopt, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    if (status == 201) co_return decodeBegin(json(reply));
    throw apiError(status, textMember(json(reply), "error").value_or("Could not start pairing. Try again."));
}

QCoro::Task<HostAPI::WaitOutcome> HostAPI::wait(std::string code, std::string secret, const Cancellation* cancel) const {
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
            if (!customToken || !uid || !hostId || !wrappedKey) throw apiError(200, "Pairing did not finish. Pair again.");
            co_return Paired{*customToken, *uid, *hostId, *wrappedKey, textMember(object, "email")};
        }
        if (state == "expired") co_return Expired{};
        co_return Waiting{};
    }
    if (status == 429) {
        co_await cloudhttp::pause(options_.clock ? *options_.clock : platform::Clock::system(), rateLimitPause, cancel);
        co_return Waiting{};
    }
    throw apiError(status, "Pairing stopped. Try again.");
}

QCoro::Task<HostAPI::Floors> HostAPI::floors(const Cancellation* cancel) const {
    auto request = cloudhttp::makeRequest(address("api/host/floors"), options_.requestTimeout);
    request.setRawHeader("User-Agent", QByteArray::fromStdString("QuillmereHost/" + HostConfig::appVersion()));
    const auto reply = co_await cloudhttp::send(*session_, request, "GET", {}, cancel);
    if (reply.status != 200) throw apiError(reply.status, "Could not check which version Quillmere needs.");
    co_return decodeFloors(cloudhttp::parseReply(reply.body));
}

QCoro::Task<HostAPI::ResetCounts> HostAPI::resetDevices(std::string token, const Cancellation* cancel) const {
    Object body{};
    const auto answer = co_await post("api/host/reset-devices", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    if (status == 200) {
        auto count = [&object](const char* key) {
            const json* value = member(object, key);
            return value ? integerOf(*value).value_or(0) : 0;
        };
        co_return ResetCounts{count("revoked_keys"), count("unpaired_macs")};
    }
    throw apiError(status, cloudhttp::redact(textMember(object, "error").value_or("Could not start over. Try again."), token));
}

QCoro::Task<void> HostAPI::unpair(std::string deviceId, std::string token, const Cancellation* cancel) const {
    Object body{{"device_id", deviceId}};
    const auto answer = co_await post("api/host/unpair", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    if (status == 200) co_return;
    throw apiError(status, cloudhttp::redact(textMember(json(reply), "error").value_or("Could not unpair. Try again."), token));
}

QCoro::Task<HostAPI::Invitation> HostAPI::orvoInvite(std::string token, const Cancellation* cancel) const {
    guardAccount();
    Object body{};
    const auto answer = co_await post("api/account/orvo-invite", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    co_return decodeInvitation(json(reply));
}

QCoro::Task<void> HostAPI::cancelOrvoInvite(std::string token, std::string generation, const Cancellation* cancel) const {
    guardAccount();
    Object body{{"cancel", generation}};
    const auto answer = co_await post("api/account/orvo-invite", std::move(body), token, nullptr, cancel);
    if (answer.first != 204) throw HostError(HostError::Code::badServerResponse);
}

QCoro::Task<std::optional<OrvoReservation>> HostAPI::rekeyCheck(std::string token, const Cancellation* cancel) const {
    guardAccount();
    Object body{{"orvo_rekey", 1}, {"orvo_admission", 1}};
    const auto answer = co_await post("api/account/rekey-check", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    const json object(reply);
    if (const json* original = member(object, "original"); original && original->is_boolean() && original->get<bool>())
        co_return std::nullopt;
    co_return OrvoReservation::fromJSON(object);
}

QCoro::Task<void> HostAPI::orvoEnroll(std::string token, std::string generation, std::string proof,
                                      const Cancellation* cancel) const {
    guardAccount();
    Object body{{"generation", generation}, {"proof", proof}, {"orvo_admission", 1}, {"orvo_rekey", 1}};
    const auto answer = co_await post("api/account/orvo-enroll", std::move(body), token, nullptr, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    const std::string state = textMember(object, "status").value_or("");
    if (status != 200 || textMember(object, "generation") != generation || (state != "initialized" && state != "confirmed"))
        throw HostError(HostError::Code::badServerResponse);
}

QCoro::Task<HostAPI::RekeyStart> HostAPI::rekeyBegin(std::string token, OrvoReservation ticket,
                                                     const Cancellation* cancel) const {
    guardAccount();
    Object body{};
    const auto answer = co_await post("api/account/rekey-begin", std::move(body), token, &ticket, cancel);
    const int status = answer.first;
    const Object& reply = answer.second;
    const json object(reply);
    const json* retiredValue = member(object, "retired");
    const bool retired = retiredValue && retiredValue->is_boolean() && retiredValue->get<bool>();
    if (status != 200) throw HostError(HostError::Code::badServerResponse);
    if (const json* active = member(object, "active"); active && active->is_boolean()) {
        if (active->get<bool>() == retired) throw HostError(HostError::Code::badServerResponse);
    } else if (!retired) {
        throw HostError(HostError::Code::badServerResponse);
    }
    const json* reservation = member(object, "reservation");
    if (!reservation || !reservation->is_object()) throw HostError(HostError::Code::badServerResponse);
    co_return RekeyStart{OrvoReservation::fromJSON(*reservation), retired};
}

std::optional<std::vector<std::int64_t>> HostAPI::versionComponents(const std::string& text) {
    auto split = [](const std::string& s, auto isSeparator) {
        std::vector<std::string> pieces;
        std::string current;
        for (char c : s) {
            if (isSeparator(c)) {
                if (!current.empty()) pieces.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty()) pieces.push_back(current);
        return pieces;
    };
    const auto main = split(text, [](char c) { return c == '-' || c == '+'; });
    const std::string core = main.empty() ? text : main.front();
    std::vector<std::int64_t> numbers;
    for (const auto& piece : split(core, [](char c) { return c == '.'; })) {
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        numbers.push_back(value);
    }
    return numbers;
}

bool HostAPI::meets(const std::string& version, const std::optional<std::string>& floor) {
    if (!floor || floor->empty()) return true;
    const auto wanted = versionComponents(*floor);
    if (!wanted) return true;
    const auto have = versionComponents(version);
    if (!have) return false;
    const std::size_t length = std::max(wanted->size(), have->size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t a = i < have->size() ? (*have)[i] : 0;
        const std::int64_t b = i < wanted->size() ? (*wanted)[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

}  // namespace quillmere::host
