/*
 * Answers JSON requests about the Google sessions stored for one account. handle() checks the
 * envelope, loads the whole map through the read hook, then passes "shared-" ops to the shared
 * hooks or works on the entry for this uid and namespace, and a write saves the whole map again. A
 * request not meant for this vault gets no reply, while one that fails gets a reply with ok false.
 * No map is kept between requests. overKeychain() and Shared::live() supply hooks that work on
 * real keychain stores.
 */
#include "host/vault/GoogleShellVault.h"

#include "host/core-link/ICloudKeychain.h"
#include "host/core-link/PairingIdentity.h"

#include "core/text/AsciiText.h"
#include "crypto/StandardBase64.h"
#include "work/BoardUUID.h"

#include <algorithm>

namespace quillmere::host {

namespace {

using core::JSONArray;
using core::JSONObject;
using core::JSONValue;
using Map = std::map<std::string, std::map<std::string, std::string>>;

constexpr int kErrNoPairingForAccount = -25293;

using core::text::isASCIIHexDigit;

using core::stringMember;

// Both bounds are inclusive and count bytes, not characters. A null pointer, meaning no such text,
// is out of range.
bool sizedBetween(const std::string* text, std::size_t low, std::size_t high) {
    return text && text->size() >= low && text->size() <= high;
}

// All or nothing: one entry of the wrong type rejects the whole map. Skipping it instead would
// lose it at the next write, which saves the map in full.
std::optional<Map> decodeMap(const platform::Bytes& data) {
    JSONValue value;
    try {
        value = core::readWireJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (...) {
        return std::nullopt;
    }
    const auto* outer = value.objectValue();
    if (!outer) return std::nullopt;
    Map map;
    for (const auto& [key, inner] : *outer) {
        const auto* subs = inner.objectValue();
        if (!subs) return std::nullopt;
        auto& entry = map[key];
        for (const auto& [sub, blob] : *subs) {
            const auto* text = blob.stringValue();
            if (!text) return std::nullopt;
            entry[sub] = *text;
        }
    }
    return map;
}

platform::Bytes encodeMap(const Map& map) {
    JSONObject outer;
    for (const auto& [key, subs] : map) {
        JSONObject inner;
        for (const auto& [sub, blob] : subs) inner[sub] = JSONValue(blob);
        outer[key] = JSONValue(std::move(inner));
    }
    const auto text = core::writeWireJSON(JSONValue(std::move(outer)));
    return platform::Bytes(text.begin(), text.end());
}

JSONValue strings(const GoogleShellVault::Strings& values) {
    JSONObject object;
    for (const auto& [k, v] : values) object[k] = JSONValue(v);
    return JSONValue(std::move(object));
}

// Only the text kind carries a payload. The return after the switch also serves any kind outside
// the three cases.
GoogleShellVault::Strings grantObject(const ICloudGoogleGrant::Value& value) {
    switch (value.kind) {
    case ICloudGoogleGrant::Value::Kind::text: return {{"is", "text"}, {"text", value.text}};
    case ICloudGoogleGrant::Value::Kind::missing: return {{"is", "missing"}};
    case ICloudGoogleGrant::Value::Kind::unreadable: break;
    }
    return {{"is", "unreadable"}};
}

}  // namespace

bool GoogleShellVault::isUUID(const std::string& text) { return work::BoardUUID::parse(text).has_value(); }

bool GoogleShellVault::isStandardBase64(const std::string& text) {
    return crypto::StandardBase64::decode(text).has_value();
}

GoogleShellVault GoogleShellVault::overKeychain(const HostKeychain& keychain, std::string uid) {
    GoogleShellVault vault;
    vault.uid = uid;
    // The keyring itself, not the awaited keychain: the vault is handled as one turn of the
    // keychain's worker (GoogleVaultRelay), where these calls run.
    auto store = keychain.store();
    // Holds the store, service and group instead of the HostKeychain argument, so the hooks keep
    // no reference to it after this function returns.
    auto items = [store, service = keychain.service(), group = keychain.accessGroup()] {
        return HostKeychain::Items(*store, service, group);
    };
    vault.read = [items, uid]() -> std::optional<platform::Bytes> {
        const auto keychain = items();
        // The pairing is read again on every load, so a vault made for an earlier account stops
        // working once another one is paired. A missing, unreadable or foreign pairing throws the
        // same error, which handle() turns into ok false.
        const auto pairing = keychain.read(HostKeychain::Item::pairing);
        if (!pairing) throw HostError::keychain(kErrNoPairingForAccount, "pairing");
        const auto who = PairingIdentity::fromJSON(
            std::string_view(reinterpret_cast<const char*>(pairing->data()), pairing->size()));
        if (!who) throw HostError::keychain(kErrNoPairingForAccount, "pairing");
        if (who->uid != uid) throw HostError::keychain(kErrNoPairingForAccount, "pairing");
        // No stored item gives an empty optional, which handle() takes as an empty map.
        return keychain.read(HostKeychain::Item::orvoGoogleSessions);
    };
    // Does not look at the pairing itself; it relies on handle() having called read earlier in the
    // same request.
    vault.save = [items](const std::optional<platform::Bytes>& data) {
        const auto keychain = items();
        if (data)
            keychain.write(HostKeychain::Item::orvoGoogleSessions, *data);
        else
            keychain.remove(HostKeychain::Item::orvoGoogleSessions);  // a missing item counts as removed
    };
    return vault;
}

std::optional<JSONObject> GoogleShellVault::handle(const JSONObject& request) const {
    const auto* event = stringMember(request, "event");
    const auto* requestUid = stringMember(request, "uid");
    const auto* requestId = stringMember(request, "requestId");
    const auto* ns = stringMember(request, "namespace");
    const auto* op = stringMember(request, "op");
    // These conditions come before any reply because the reply repeats the uid and requestId. The
    // namespace must be exactly 64 hex digits, as it becomes part of the storage key.
    if (!event || *event != "orvo-google-vault" || !requestUid || *requestUid != uid || !requestId ||
        !isUUID(*requestId) || !ns || ns->size() != 64 || !std::all_of(ns->begin(), ns->end(), isASCIIHexDigit) || !op)
        return std::nullopt;

    JSONObject reply{{"cmd", JSONValue("orvo-google-vault")}, {"uid", JSONValue(uid)},
        {"requestId", JSONValue(*requestId)}, {"ok", JSONValue(false)}};
    // Copied while ok is still false, since succeed() changes `reply` itself.
    const auto failure = reply;
    auto succeed = [&](JSONValue result) {
        reply["ok"] = JSONValue(true);
        reply["result"] = std::move(result);
        return reply;
    };

    // The stored map is loaded first, so a vault that cannot read for this account fails every op.
    Map map;
    try {
        const auto data = read ? read() : std::nullopt;
        if (data) {
            auto decoded = decodeMap(*data);
            if (!decoded) return failure;
            map = std::move(*decoded);
        }
    } catch (...) {
        return failure;
    }
    // One stored item holds several namespaces side by side: uid "u1" with a namespace starting
    // "ab" gives a key starting "u1:ab".
    const std::string key = uid + ":" + *ns;
    const auto* sub = stringMember(request, "sub");
    // Worked out here but tested only by the ops that need it; "accounts", "shared-all" and
    // "shared-stay" work without a sub.
    const bool subOK = sizedBetween(sub, 1, maxSubBytes);

    if (op->starts_with("shared-")) {
        Epoch epoch;
        if (const auto* e = stringMember(request, "epoch")) epoch = *e;
        // An absent epoch is allowed and handed on as empty; only one that is too long fails.
        if (!shared || (epoch && epoch->size() > maxEpochBytes)) return failure;
        try {
            if (*op == "shared-all") {
                JSONArray grants;
                for (const auto& grant : shared->all(epoch)) grants.push_back(strings(grant));
                return succeed(JSONValue(std::move(grants)));
            }
            if (*op == "shared-stay") return succeed(strings(shared->stay(epoch)));
            if (*op == "shared-read") {
                if (!subOK) return failure;
                return succeed(strings(shared->read(*sub, epoch)));
            }
            if (*op == "shared-write") {
                const auto* text = stringMember(request, "text");
                if (!subOK || !sizedBetween(text, 1, maxTextBytes)) return failure;
                // ok is true whatever the hook returns: it says the request was carried out, and
                // the result text says what became of the grant.
                return succeed(JSONValue(shared->write(*text, *sub, epoch)));
            }
        } catch (...) {
            return failure;
        }
        // An unknown "shared-" op ends here and never reaches the ops on the stored map.
        return failure;
    }

    if (*op == "accounts") {
        JSONArray subs;
        // A namespace with nothing stored gives an empty list, not a failure. Only the names are
        // sent, without their values.
        if (auto it = map.find(key); it != map.end())
            for (const auto& [name, blob] : it->second) subs.push_back(JSONValue(name));  // std::map: ascending
        return succeed(JSONValue(std::move(subs)));
    }
    if (!subOK) return failure;
    if (*op == "read") {
        if (auto it = map.find(key); it != map.end())
            if (auto found = it->second.find(*sub); found != it->second.end()) return succeed(JSONValue(found->second));
        // ok true with a null result means nothing is stored for this sub, which the caller can
        // tell from a failed read.
        return succeed(JSONValue::null());
    }
    if (*op != "write") return failure;
    // A present "value" stores and an absent one deletes. One that is present but not a string
    // fails, so a malformed write cannot delete a session.
    if (auto it = request.find("value"); it != request.end()) {
        const auto* value = it->second.stringValue();
        if (!value || value->size() > maxValueChars || !isStandardBase64(*value)) return failure;
        map[key][*sub] = *value;
    } else if (auto it = map.find(key); it != map.end()) {
        it->second.erase(*sub);
        // Removes the emptied namespace as well. If the only session of the only namespace is
        // deleted, the map becomes empty and save receives no data, which removes the keychain
        // item.
        if (it->second.empty()) map.erase(it);
    }
    try {
        // Changes so far are in the local map only, so a failure from here on leaves the stored
        // one to the save hook. Deleting an unknown sub also gets here and succeeds.
        if (!save) return failure;
        if (map.empty())
            save(std::nullopt);
        else
            save(encodeMap(map));
    } catch (...) {
        return failure;
    }
    return succeed(JSONValue(true));
}

GoogleShellVault::Shared GoogleShellVault::Shared::live(
    platform::Keychain& store, platform::Clock& clock, const std::string& uid) {
    // The hooks refer to the store and clock, so both must outlive the returned object; the uid is
    // copied.
    Shared shared;
    shared.read = [&store, uid](const std::string& sub, const Epoch& epoch) {
        return grantObject(ICloudGoogleGrant::read(store, uid, epoch, sub));
    };
    shared.all = [&store, uid](const Epoch& epoch) {
        std::vector<Strings> out;
        for (const auto& grant : ICloudGoogleGrant::all(store, uid, epoch)) out.push_back(grantObject(grant));
        return out;
    };
    shared.write = [&store, uid](const std::string& text, const std::string& sub, const Epoch& epoch) -> std::string {
        try {
            // A refusal, "off", is kept apart from an exception, "failed".
            return ICloudGoogleGrant::write(store, text, uid, epoch, sub) ? "stored" : "off";
        } catch (...) {
            return "failed";
        }
    };
    shared.stay = [&store, uid](const Epoch& epoch) -> Strings {
        // Asked first, so the choice and the count are not read where staying is not allowed.
        if (!ICloudBrowserStay::allowed(store, uid)) return {{"is", "unavailable"}, {"used", "0"}};
        const auto choice = ICloudBrowserStay::choice(store, uid, epoch);
        const auto used = ICloudBrowserStay::used(store, uid, epoch);
        const std::string is = choice == ICloudBrowserStay::Choice::on ? "on"
            : choice == ICloudBrowserStay::Choice::off                 ? "off"
                                                                       : "unknown";
        // The count travels as text because the reply holds only strings. An absent, zero or
        // negative count becomes "0", while 1700 becomes "1700".
        return {{"is", is}, {"used", used && *used > 0 ? std::to_string(*used) : "0"}};
    };
    shared.setStay = [&store, &clock, uid](bool on, const Epoch& epoch) {
        // Milliseconds since the clock's epoch, taken from the given clock so that a test can
        // control it.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        try {
            return ICloudBrowserStay::set(store, on, uid, epoch, now);
        } catch (...) {
            // An exception looks the same to the caller as a refused change.
            return false;
        }
    };
    shared.canStay = [&store, uid] { return ICloudBrowserStay::allowed(store, uid); };
    return shared;
}

}  // namespace quillmere::host
