#pragma once
// Copies that travel between the user's devices in the synchronizing keychain: the account
// secret's copy (or the user's refusal to keep one), Google connection grants per board, and the
// choice to stay connected to Google in browsers. Each store is a set of stateless operations over
// a synchronizing Keychain; every stored value starts with a one-byte format tag.
//
// This desktop has no synchronizing keychain: Keychain::synchronizing() answers "not available"
// to everything, so reads take their failure branch (none, unreadable, unknown) and writes throw,
// exactly as when the service refuses. The logic is the same over any store handed in.
#include "host/HostError.h"
#include "platform/keychain/Keychain.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::host {

namespace ICloudKeychainCopy {

struct Value {
    enum class Kind { secret, none, off };
    Kind kind = Kind::none;
    platform::Bytes secret;  // only for Kind::secret

    static Value ofSecret(platform::Bytes bytes) { return {Kind::secret, std::move(bytes)}; }
    static Value none() { return {Kind::none, {}}; }
    static Value off() { return {Kind::off, {}}; }
    bool operator==(const Value&) const = default;
};

std::string accessGroup();
// off: 0x00; a 16-byte secret: 0x01 + the bytes; anything else has no encoding.
std::optional<platform::Bytes> encode(const Value& value);
Value decode(const std::optional<platform::Bytes>& data);
// Every failure, not-found included, reads as none.
Value read(platform::Keychain& store, const std::string& uid);
// Stores the value (label "Quillmere board key" plus " (<email>)"); none deletes the item. A
// secret that is not 16 bytes throws HostError(keychainFailed) with status -50 and leaves the item as it was.
void write(
    platform::Keychain& store, const Value& value, const std::string& uid, const std::optional<std::string>& email);
// False when the copy is off or the write fails; true when it holds (or now holds) this secret.
bool saveIfWanted(platform::Keychain& store, const platform::Bytes& secret, const std::string& uid,
    const std::optional<std::string>& email);
void remove(platform::Keychain& store, const std::string& uid);
// False only when the copy is off.
bool wanted(platform::Keychain& store, const std::string& uid);

}  // namespace ICloudKeychainCopy

namespace ICloudGoogleGrant {

struct Value {
    enum class Kind { text, missing, unreadable };
    Kind kind = Kind::missing;
    std::string text;  // only for Kind::text

    static Value ofText(std::string t) { return {Kind::text, std::move(t)}; }
    static Value missing() { return {Kind::missing, {}}; }
    static Value unreadable() { return {Kind::unreadable, {}}; }
    bool operator==(const Value&) const = default;
};

bool allowed(platform::Keychain& store, const std::string& uid);
// H(B) + "." + H(B + NUL + sub), B = uid + NUL + epoch, H = 16 bytes of SHA-256 as lower-case hex.
std::string account(const std::string& uid, const std::optional<std::string>& boardEpoch, const std::string& sub);
std::optional<platform::Bytes> encode(const std::string& text);
Value decode(const std::optional<platform::Bytes>& data);
Value read(platform::Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch,
    const std::string& sub);
// Every grant of the board, in ascending order of their item names.
std::vector<Value> all(platform::Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch);
// False (nothing written) when the copy is off; throws HostError(keychainFailed) (-50 for a text with no
// encoding).
bool write(platform::Keychain& store, const std::string& text, const std::string& uid,
    const std::optional<std::string>& boardEpoch, const std::string& sub);

}  // namespace ICloudGoogleGrant

namespace ICloudBrowserStay {

enum class Choice { on, off, unknown };

inline constexpr std::int64_t kTouchInterval = 21'600'000;  // 6 hours in milliseconds

bool allowed(platform::Keychain& store, const std::string& uid);
// 0x01 + {"v":1,"on":…,"at":N} / {"v":1,"at":N}; nothing when at is outside 1 to 2^53 - 1.
std::optional<platform::Bytes> encodeChoice(bool on, std::int64_t at);
std::optional<platform::Bytes> encodeUsed(std::int64_t at);
std::optional<std::pair<bool, std::int64_t>> decodeChoice(const platform::Bytes& data);
std::optional<std::int64_t> decodeUsed(const platform::Bytes& data);
bool shouldTouch(std::optional<std::int64_t> stored, std::int64_t now);
Choice choice(platform::Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch);
// Writes the last use first when turning on; false (nothing written) when the copy is off.
bool set(platform::Keychain& store, bool on, const std::string& uid, const std::optional<std::string>& boardEpoch,
    std::int64_t now);
std::optional<std::int64_t> used(
    platform::Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch);
// Records a use at most every six hours while the choice is on; never throws.
void touch(platform::Keychain& store, const std::string& uid, const std::optional<std::string>& boardEpoch,
    std::int64_t now) noexcept;

}  // namespace ICloudBrowserStay

}  // namespace quillmere::host
