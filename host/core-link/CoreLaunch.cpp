/*
 * Turns a CoreLaunch value into the JSON text the runtime reads at its start. encode() serialises
 * what json() builds, and json() asks each nested struct for its own object. Optional strings go
 * through one helper that leaves the key out when there is no value.
 */
#include "host/core-link/CoreLaunch.h"

#include "crypto/Base64URL.h"

namespace quillmere::host {
namespace {

// Tests presence, not content: an empty string that is present is still written as "".
void putIf(core::JSONObject& o, const char* key, const std::optional<std::string>& value) {
    if (value) o[key] = *value;
}

}  // namespace

core::JSONObject CoreLaunch::Firebase::json() const {
    core::JSONObject o;
    o["apiKey"] = apiKey;
    o["projectId"] = projectId;
    o["storageBucket"] = storageBucket;
    putIf(o, "authEmulatorHost", authEmulatorHost);
    putIf(o, "firestoreEmulatorHost", firestoreEmulatorHost);
    putIf(o, "storageEmulatorHost", storageEmulatorHost);
    return o;
}

core::JSONObject CoreLaunch::CLI::json() const {
    core::JSONObject o;
    putIf(o, "path", path);
    putIf(o, "version", version);
    putIf(o, "account", account);
    o["ok"] = ok;
    return o;
}

core::JSONObject CoreLaunch::Computer::json() const {
    return core::JSONObject{{"path", path}, {"accessibility", accessibility}, {"screen", screen}};
}

core::JSONObject CoreLaunch::Rotation::json() const {
    core::JSONObject o{{"id", id}, {"pairing", pairing}, {"previous", previous}};
    o["epoch"] = epoch ? core::JSONValue(*epoch) : core::JSONValue::null();
    return o;
}

// Fields are copied by hand, so a new member reaches the runtime only once it is added here,
// although the defaulted comparison notices it by itself.
core::JSONObject CoreLaunch::json() const {
    core::JSONObject o;
    o["protocol"] = protocolVersion;
    o["uid"] = uid;
    o["hostId"] = hostId;
    putIf(o, "email", email);
    o["refreshToken"] = refreshToken;
    o["accountSecret"] = accountSecret;
    o["apiBase"] = apiBase;
    o["firebase"] = firebase.json();
    o["catalogPath"] = catalogPath;
    o["workRoot"] = workRoot;
    o["hostProtocol"] = hostProtocol;
    o["appVersion"] = appVersion;
    core::JSONObject agents;
    // With no agents this still writes "cli" as an empty object.
    for (const auto& [name, agent] : cli) agents[name] = agent.json();
    o["cli"] = std::move(agents);
    o["logPath"] = logPath;
    o["claiming"] = claiming;
    if (computer) o["computer"] = computer->json();
    o["messagesAvailable"] = messagesAvailable;
    // An absent map writes no key, while a present but empty one writes {}.
    if (toolSecrets) {
        core::JSONObject secrets;
        for (const auto& [name, value] : *toolSecrets) secrets[name] = value;
        o["toolSecrets"] = std::move(secrets);
    }
    putIf(o, "previousSecret", previousSecret);
    if (orvoRotation) o["orvoRotation"] = orvoRotation->json();
    putIf(o, "orvoQueueKey", orvoQueueKey);
    return o;
}

std::string CoreLaunch::encode() const { return core::writeWireJSON(core::JSONValue(json())); }

// For example, the bytes fb ff become "-_8".
std::string CoreLaunch::base64URLNoPadding(const std::vector<std::uint8_t>& bytes) {
    return crypto::Base64URL::encode(bytes);
}

std::string CoreLaunch::base64URLNoPadding(crypto::ByteView bytes) { return crypto::Base64URL::encode(bytes); }

}  // namespace quillmere::host
