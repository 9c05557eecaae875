/*
 * Turns an anchor into JSON and back, and stores it in the keychain with a check that it arrived.
 * The asynchronous writeTo hands a copy of the anchor to the keychain, whose turn runs the plain
 * writeTo: encode, write, read back, compare. On the way in, checked takes the stored bytes, lets
 * fromJSON decode them and then matches the user and host against the current pairing.
 */
#include "host/pairing/Anchor.h"

#include "crypto/StandardBase64.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillmere::host {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each started group of three bytes takes four characters: 32 bytes give 34 / 3 = 11 groups, so
// 44, and 0 bytes give 0. toJSON sizes its buffer by this, so it must agree with what putBase64
// writes.
std::size_t base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Padded standard base64 of `in`, written at `out`, which has room for base64Size(in.size()).
void putBase64(crypto::ByteView in, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(n >> 18) & 63];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = kAlphabet[n & 63];
    }
    // One or two bytes are left. A lone 0x41 gives n = 0x410000, whose top two sextets are both
    // 16, so the text is QQ==.
    if (const std::size_t rest = in.size() - i) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        *out++ = kAlphabet[(n >> 18) & 63];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        *out++ = '=';
    }
}

// A JSON string of a text that holds no secret.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

crypto::SecretBytes Anchor::toJSON() const {
    // Written by hand so the secret's base64 exists only in the buffer returned.
    std::string head = "{\"uid\":" + quoted(uid) + ",\"host\":" + quoted(host) + ",\"instance\":" + quoted(instance) +
        ",\"secret\":\"";
    std::string tail = "\"";
    if (attempt) tail += ",\"attempt\":" + quoted(*attempt);
    tail += "}";
    // The full size is known before the first byte is written, so the buffer never has to grow and
    // move the secret.
    crypto::SecretBytes out(head.size() + base64Size(secret.size()) + tail.size());
    std::uint8_t* at = std::copy(head.begin(), head.end(), out.data());
    putBase64(secret.view(), at);
    at += base64Size(secret.size());
    std::copy(tail.begin(), tail.end(), at);
    return out;
}

std::optional<Anchor> Anchor::fromJSON(std::string_view bytes) {
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    // The secret's text in the parsed value is wiped on every way out.
    struct WipeSecret {
        nlohmann::json& value;
        // Declared after j, so it runs while j is still alive; a failed parse is not an object and
        // is left alone.
        ~WipeSecret() {
            if (!value.is_object()) return;
            if (auto it = value.find("secret"); it != value.end() && it->is_string()) {
                auto& text = it->get_ref<std::string&>();
                crypto::wipe(text.data(), text.size());
            }
        }
    } wipeSecret{j};
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    for (const char* key : {"uid", "host", "instance", "secret"})
        if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    auto decoded = crypto::StandardBase64::decode(j["secret"].get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    Anchor a;
    a.secret = crypto::SecretBytes(std::move(*decoded));
    a.uid = j["uid"].get<std::string>();
    a.host = j["host"].get<std::string>();
    a.instance = j["instance"].get<std::string>();
    // attempt is optional: one of another type is ignored, and the record still loads.
    if (auto it = j.find("attempt"); it != j.end() && it->is_string()) a.attempt = it->get<std::string>();
    return a;
}

std::optional<Anchor> Anchor::checked(const std::optional<crypto::SecretBytes>& bytes, const PairingIdentity& who) {
    // An absent record is a normal answer, unlike one that is there but unreadable.
    if (!bytes) return std::nullopt;
    auto anchor = fromJSON(bytes->textView());
    if (!anchor) throw HostError(HostError::Code::badRecord, "The saved board key could not be read.");
    if (anchor->uid != who.uid || anchor->host != who.hostId)
        throw HostError(HostError::Code::startOverNoKey, "The saved board key belongs to another pairing.");
    return anchor;
}

QCoro::Task<bool> Anchor::writeTo(const HostKeychain& keychain) const {
    auto steps1 = [self = *this](const HostKeychain::Items& items) { return self.writeTo(items); };
    auto turn1 = keychain.together<bool>(std::move(steps1));
    co_return co_await turn1;
}

bool Anchor::writeTo(const HostKeychain::Items& keychain) const {
    const crypto::SecretBytes json = toJSON();
    keychain.writeSecret(HostKeychain::Item::orvoVerifiedKey, json);
    const auto back = keychain.readSecret(HostKeychain::Item::orvoVerifiedKey);
    // A record missing on the read back counts as false too, without being compared.
    return back && *back == json;
}

}  // namespace quillmere::host
