/*
 * Stores and reads back small keychain items under three service names: an account's secret,
 * Google grants per board, and the browser choice with its last use. The secret's item doubles as
 * a switch: the grant and browser operations that reach the store look at it first and leave their
 * own items alone when it says off. Grant and browser item names start with a hash of user and
 * board epoch, which ties them to one board. Reads turn keychain failures into a result value,
 * while failed writes surface as HostError unless the operation reports false or stays silent.
 */
#include "host/core-link/ICloudKeychain.h"

#include "crypto/Sha256.h"
#include "crypto/Utf8.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"

#include <algorithm>
#include <cmath>

namespace quillmere::host {
namespace {

using platform::Bytes;
using platform::Keychain;
using platform::KeychainItemRef;
namespace Status = platform::KeychainStatus;

constexpr const char* kAccessGroup = "KV8JDWTZ3M.org.quillmere.shared";

// Keeps the keychain's status both in the message and as the error's own field. Status::param is
// passed in the same way for values that have no encoding, so callers handle one error type.
HostError copyFailure(std::int32_t status) {
    return HostError(HostError::Code::keychainFailed, "keychain failure (" + std::to_string(status) + ")", status);
}
constexpr const char* kCopyService = "org.quillmere.account-secret";
constexpr const char* kGrantService = "org.quillmere.google-connection";
constexpr const char* kBrowserService = "org.quillmere.google-browsers";
constexpr std::size_t kMaxGrantBytes = 16384;
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// Every item here is addressed with the same group and final true. ICloudGoogleGrant::all() lists
// accounts with those same two arguments, so change them together or the listing and the single
// reads would look in different places.
KeychainItemRef item(const char* service, std::string account) {
    return {service, std::move(account), std::string(kAccessGroup), true};
}

// Reads one item: the value, nothing when not found; other failures propagate.
std::optional<Bytes> readItem(Keychain& store, const KeychainItemRef& ref) { return store.read(ref); }

// Translates the store's KeychainFailure into HostError. saveIfWanted() catches only HostError, so
// a write that bypassed this function would let the failure escape there.
void writeItem(Keychain& store, const KeychainItemRef& ref, const Bytes& value, const std::string& label) {
    try {
        store.write(ref, value, label);
    } catch (const platform::KeychainFailure& f) {
        throw copyFailure(f.status);
    }
}

// Keeps 32 hex digits, which is the first 16 bytes of the digest. The result is part of stored
// item names, so changing the length or the input would orphan existing items.
std::string hashHex(std::string_view text) { return crypto::sha256Hex(text).substr(0, 32); }

// The NUL keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise give the same
// board. A missing epoch and an empty one name the same board.
std::string board(const std::string& uid, const std::optional<std::string>& epoch) {
    return uid + std::string(1, '\0') + epoch.value_or("");
}

// Must stay equal to the first half of ICloudGoogleGrant::account(), because all() finds a board's
// grants by this prefix. It is 33 characters: 32 hex digits and the dot.
std::string boardPrefix(const std::string& uid, const std::optional<std::string>& epoch) {
    return hashHex(board(uid, epoch)) + ".";
}

// Only a readable off marker counts. A failed read comes back as none, so a keychain error does
// not count as a refusal.
bool copyIsOff(Keychain& store, const std::string& uid) {
    return ICloudKeychainCopy::read(store, uid).kind == ICloudKeychainCopy::Value::Kind::off;
}

std::optional<Bytes> tagged(const std::string& json) {
    Bytes out{0x01};
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// Whole numbers up to this bound are exact as doubles, which matters because decodeBrowser() reads
// the time back through doubleValue().
bool inRange(std::int64_t at) { return at >= 1 && at <= kMaxSafeInteger; }

// The browser JSON behind its tag: exactly `keys`, "v" the number 1, "at" a whole number in range.
std::optional<core::JSONObject> decodeBrowser(const Bytes& data, std::initializer_list<const char*> keys) {
    // At least the tag and one byte of JSON must be present. The longest text encodeChoice()
    // makes, with false and a 16-digit time, is 40 bytes, or 41 with the tag, so 256 leaves ample
    // room while bounding what gets parsed.
    if (data.size() < 2 || data.size() > 256 || data[0] != 0x01) return std::nullopt;
    core::JSONValue value;
    try {
        value = core::readWireJSON(std::string_view(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1));
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
    const auto* object = value.objectValue();
    // Equal size plus the presence of each distinct key below means the object holds exactly these
    // keys; an extra field makes the value undecodable.
    if (!object || object->size() != keys.size()) return std::nullopt;
    for (const char* key : keys) {
        if (!object->count(key)) return std::nullopt;
    }
    auto v = object->at("v").doubleValue();
    if (!v || *v != 1) return std::nullopt;
    auto at = object->at("at").doubleValue();
    if (!at || *at <= 0 || *at >= 9007199254740992.0) return std::nullopt;
    // The range check alone would let 1.5 through; the exact conversion refuses fractions. Callers
    // rely on this success when they dereference the same conversion again.
    if (!core::toInt64(*at, core::IntRounding::exact)) return std::nullopt;
    return *object;
}

}  // namespace

// ---- account-secret copy ----

namespace ICloudKeychainCopy {

std::string accessGroup() { return kAccessGroup; }

std::optional<Bytes> encode(const Value& value) {
    switch (value.kind) {
    case Value::Kind::off: return Bytes{0x00};
    case Value::Kind::secret: {
        if (value.secret.size() != 16) return std::nullopt;
        Bytes out{0x01};
        out.insert(out.end(), value.secret.begin(), value.secret.end());
        return out;
    }
    case Value::Kind::none: return std::nullopt;
    }
    return std::nullopt;
}

// A secret needs exactly 17 bytes, the tag and 16 more. An unknown tag or another length reads as
// none, so a damaged item never passes for off or for a shortened secret.
Value decode(const std::optional<Bytes>& data) {
    if (!data || data->empty()) return Value::none();
    if ((*data)[0] == 0x00 && data->size() == 1) return Value::off();
    if ((*data)[0] == 0x01 && data->size() == 17) return Value::ofSecret(Bytes(data->begin() + 1, data->end()));
    return Value::none();
}

Value read(Keychain& store, const std::string& uid) {
    try {
        return decode(readItem(store, item(kCopyService, uid)));
    } catch (const platform::KeychainFailure&) {
        return Value::none();
    }
}

void write(Keychain& store, const Value& value, const std::string& uid, const std::optional<std::string>& email) {
    const auto ref = item(kCopyService, uid);
    // A secret of the wrong length is refused, never taken as "none": that would delete the copy
    // another device may still need and report the removal as a save.
    if (value.kind == Value::Kind::secret && value.secret.size() != 16) throw copyFailure(Status::param);
    auto encoded = encode(value);
    // With the bad secret length refused above, only none arrives here without an encoding. A
    // failed removal is ignored, so returning does not prove that the item is gone.
    if (!encoded) {
        try {
            (void)store.remove(ref);
        } catch (const platform::KeychainFailure&) { }
        return;
    }
    std::string label = "Quillmere board key";
    if (email) label += " (" + *email + ")";
    writeItem(store, ref, *encoded, label);
}

bool saveIfWanted(
    Keychain& store, const Bytes& secret, const std::string& uid, const std::optional<std::string>& email) {
    // A failed read gives none here, so the save is still attempted and the write decides the
    // result. An identical secret returns early without touching the item.
    const Value current = read(store, uid);
    if (current.kind == Value::Kind::off) return false;
    if (current.kind == Value::Kind::secret && current.secret == secret) return true;
    try {
        write(store, Value::ofSecret(secret), uid, email);
        return true;
    } catch (const HostError&) {
        return false;
    }
}

void remove(Keychain& store, const std::string& uid) {
    try {
        (void)store.remove(item(kCopyService, uid));
    } catch (const platform::KeychainFailure&) { }
}

bool wanted(Keychain& store, const std::string& uid) { return read(store, uid).kind != Value::Kind::off; }

}  // namespace ICloudKeychainCopy

// ---- Google connection grants ----

namespace ICloudGoogleGrant {

bool allowed(Keychain& store, const std::string& uid) { return ICloudKeychainCopy::wanted(store, uid); }

std::string account(const std::string& uid, const std::optional<std::string>& boardEpoch, const std::string& sub) {
    const std::string b = board(uid, boardEpoch);
    return hashHex(b) + "." + hashHex(b + std::string(1, '\0') + sub);
}

std::optional<Bytes> encode(const std::string& text) {
    // The tag counts towards the limit, so the longest text is 16383 bytes. Empty text is refused
    // because decode() needs at least one byte after the tag.
    if (text.empty() || text.size() + 1 > kMaxGrantBytes) return std::nullopt;
    Bytes out{0x01};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Value decode(const std::optional<Bytes>& data) {
    if (!data) return Value::missing();
    if (data->size() < 2 || data->size() > kMaxGrantBytes || (*data)[0] != 0x01) return Value::unreadable();
    std::string text(data->begin() + 1, data->end());
    if (!crypto::isValidUtf8(text)) return Value::unreadable();
    return Value::ofText(std::move(text));
}

Value read(
    Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch, const std::string& sub) {
    // Off hides a grant that may still be stored: it reads as missing, whereas a keychain failure
    // or a malformed value reads as unreadable.
    if (copyIsOff(store, uid)) return Value::missing();
    try {
        return decode(readItem(store, item(kGrantService, account(uid, boardEpoch, sub))));
    } catch (const platform::KeychainFailure&) {
        return Value::unreadable();
    }
}

std::vector<Value> all(Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch) {
    if (copyIsOff(store, uid)) return {};
    std::vector<std::string> accounts;
    try {
        accounts = store.accounts(kGrantService, std::string(kAccessGroup), true);
    } catch (const platform::KeychainFailure&) {
        return {};
    }
    const std::string prefix = boardPrefix(uid, boardEpoch);
    std::erase_if(accounts, [&](const std::string& a) { return !a.starts_with(prefix); });
    std::sort(accounts.begin(), accounts.end());
    std::vector<Value> out;
    for (const auto& name : accounts) {
        try {
            auto data = readItem(store, item(kGrantService, name));
            // The name was just listed, so an item that is absent now is reported as unreadable
            // instead of being left out. The result therefore keeps one entry per matching name.
            out.push_back(data ? decode(data) : Value::unreadable());
        } catch (const platform::KeychainFailure&) {
            out.push_back(Value::unreadable());
        }
    }
    return out;
}

bool write(Keychain& store, const std::string& text, const std::string& uid,
    const std::optional<std::string>& boardEpoch, const std::string& sub) {
    if (copyIsOff(store, uid)) return false;
    auto encoded = encode(text);
    if (!encoded) throw copyFailure(Status::param);
    writeItem(store, item(kGrantService, account(uid, boardEpoch, sub)), *encoded, "Quillmere Google connection");
    return true;
}

}  // namespace ICloudGoogleGrant

// ---- staying connected in browsers ----

namespace ICloudBrowserStay {
namespace {

KeychainItemRef choiceItem(const std::string& uid, const std::optional<std::string>& epoch) {
    return item(kBrowserService, boardPrefix(uid, epoch) + "choice");
}
KeychainItemRef usedItem(const std::string& uid, const std::optional<std::string>& epoch) {
    return item(kBrowserService, boardPrefix(uid, epoch) + "used");
}
constexpr const char* kLabel = "Quillmere Google in browsers";

}  // namespace

bool allowed(Keychain& store, const std::string& uid) { return ICloudKeychainCopy::wanted(store, uid); }

std::optional<Bytes> encodeChoice(bool on, std::int64_t at) {
    if (!inRange(at)) return std::nullopt;
    return tagged(std::string("{\"v\":1,\"on\":") + (on ? "true" : "false") + ",\"at\":" + std::to_string(at) + "}");
}

std::optional<Bytes> encodeUsed(std::int64_t at) {
    if (!inRange(at)) return std::nullopt;
    return tagged("{\"v\":1,\"at\":" + std::to_string(at) + "}");
}

std::optional<std::pair<bool, std::int64_t>> decodeChoice(const Bytes& data) {
    auto object = decodeBrowser(data, {"v", "on", "at"});
    if (!object) return std::nullopt;
    auto on = object->at("on").boolValue();
    if (!on) return std::nullopt;
    return std::make_pair(*on, *core::toInt64(*object->at("at").doubleValue()));
}

std::optional<std::int64_t> decodeUsed(const Bytes& data) {
    auto object = decodeBrowser(data, {"v", "at"});
    if (!object) return std::nullopt;
    return *core::toInt64(*object->at("at").doubleValue());
}

// Exactly six hours is still fresh: stored 1000 and now 21601000 give a gap of 21600000 and false,
// one millisecond more gives true. A stored time in the future is always replaced.
bool shouldTouch(std::optional<std::int64_t> stored, std::int64_t now) {
    if (!stored) return true;
    if (*stored > now) return true;
    // The times come from stored data and callers: a gap too wide for 64 bits is certainly stale.
    std::int64_t gap = 0;
    if (__builtin_sub_overflow(now, *stored, &gap)) return true;
    return gap > kTouchInterval;
}

// An absent item means the user has not turned it on, so it is off. A value that fails to read or
// decode is unknown, which lets callers tell it from a real refusal.
Choice choice(Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch) {
    if (copyIsOff(store, uid)) return Choice::off;
    std::optional<Bytes> data;
    try {
        data = readItem(store, choiceItem(uid, boardEpoch));
    } catch (const platform::KeychainFailure&) {
        return Choice::unknown;
    }
    if (!data) return Choice::off;
    auto decoded = decodeChoice(*data);
    if (!decoded) return Choice::unknown;
    return decoded->first ? Choice::on : Choice::off;
}

bool set(
    Keychain& store, bool on, const std::string& uid, const std::optional<std::string>& boardEpoch, std::int64_t now) {
    if (copyIsOff(store, uid)) return false;
    // The last use goes first so that, if the second write fails, the choice item keeps its
    // earlier state and a new "on" never appears without a use time. Turning off leaves the used
    // item in place.
    if (on) {
        auto used = encodeUsed(now);
        if (!used) throw copyFailure(Status::param);
        writeItem(store, usedItem(uid, boardEpoch), *used, kLabel);
    }
    auto encoded = encodeChoice(on, now);
    if (!encoded) throw copyFailure(Status::param);
    writeItem(store, choiceItem(uid, boardEpoch), *encoded, kLabel);
    return true;
}

std::optional<std::int64_t> used(
    Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch) {
    if (copyIsOff(store, uid)) return std::nullopt;
    try {
        auto data = readItem(store, usedItem(uid, boardEpoch));
        if (!data) return std::nullopt;
        return decodeUsed(*data);
    } catch (const platform::KeychainFailure&) {
        return std::nullopt;
    }
}

void touch(
    Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch, std::int64_t now) noexcept {
    try {
        // Unknown stops here as well as off, so a use is recorded only under a choice that was
        // read as on.
        if (choice(store, uid, boardEpoch) != Choice::on) return;
        std::optional<Bytes> data;
        try {
            data = readItem(store, usedItem(uid, boardEpoch));
        } catch (const platform::KeychainFailure&) {
            return;
        }
        const auto at = data ? decodeUsed(*data) : std::nullopt;
        // The subtraction cannot overflow, since a decoded time is at least 1 and at most now. A
        // missing, undecodable or future time falls through and is overwritten.
        if (at && *at <= now && now - *at <= kTouchInterval) return;
        if (auto encoded = encodeUsed(now)) writeItem(store, usedItem(uid, boardEpoch), *encoded, kLabel);
    } catch (...) {
        // A use that cannot be recorded is recorded at the next touch.
    }
}

}  // namespace ICloudBrowserStay

}  // namespace quillmere::host
