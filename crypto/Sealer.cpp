/*
 * Makes and opens text seals whose HMAC-SHA256 tag covers a kind mark, the path, a time and the
 * content. The path is never written into the seal, so opening needs the same path again; a
 * message seal leaves out its text too, while a setting seal carries its value as base64url JSON.
 * Opening checks the shape first and reports badSeal, then checks the tag and reports authFailed.
 * A setting's JSON is parsed only after its tag has matched.
 */
#include "crypto/Sealer.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/internal/Envelope.h"
#include "crypto/internal/OpenSSL.h"
#include "crypto/internal/SealJSONParse.h"
#include "crypto/Utf8.h"

#include <array>
#include <chrono>
#include <vector>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
constexpr std::int64_t kMaxAt = 9'007'199'254'740'991;  // 2^53 − 1

[[noreturn]] void fail(Code code) { throw CryptoError(code); }

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True for an empty text; callers check the length themselves.
bool allAlphabet(std::string_view s) {
    for (char c : s)
        if (!isAlphabet(c)) return false;
    return true;
}

// The alphabet has neither a dot nor a line feed, so an id can neither add a piece to the seal nor
// shift a field of the tag input.
bool validId(std::string_view id) { return !id.empty() && id.size() <= 64 && allAlphabet(id); }

// A 32-byte tag is 256 bits, which takes 43 characters of 6 bits without padding.
bool validMacText(std::string_view mac) { return mac.size() == 43 && allAlphabet(mac); }

// 1 to 16 digits, no leading zero unless exactly "0"; 16 digits always fit in 64 bits.
std::optional<std::int64_t> parseAt(std::string_view s) {
    if (s.empty() || s.size() > 16) return std::nullopt;
    // The tag input is rebuilt from the number, not from this text, so "007" would otherwise pass
    // as a second spelling of 7.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the callers' count of four is exact. The views point into s and must not outlive it.
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The text comes last, so line feeds inside it cannot be taken for field ends. The first line
// differs from that of settingInput, which keeps a message tag from matching as a setting tag.
std::string messageInput(std::string_view path, std::string_view id, std::int64_t at, std::string_view text) {
    std::string in = "m1\n";
    in.append(path).push_back('\n');
    in.append(id).push_back('\n');
    in.append(std::to_string(at)).push_back('\n');
    in.append(text);
    return in;
}

std::string settingInput(std::string_view path, std::int64_t at, std::string_view json) {
    std::string in = "s1\n";
    in.append(path).push_back('\n');
    in.append(std::to_string(at)).push_back('\n');
    in.append(json);
    return in;
}

// Decodes the mac and checks it against the tag of the input, in constant time.
bool tagMatches(const SymmetricKey& key, std::string_view macText, std::string_view input) {
    const auto mac = Base64URL::decode(macText);
    // A mac that does not decode to 32 bytes counts as a mismatch, so the caller reports
    // authFailed for it.
    if (!mac || mac->size() != 32) return false;
    const internal::Digest expected = internal::hmacSha256(key.view(), bytesOf(input));
    return internal::constantTimeEqual(*mac, expected);
}

}  // namespace

// 16 random bytes encode to 22 characters, well within the 64 that validId allows.
std::string newMessageId() {
    std::array<std::uint8_t, 16> raw{};
    internal::randomBytes(raw);
    return Base64URL::encode(raw);
}

std::string Sealer::sealMessage(
    std::string_view path, std::string_view text, std::optional<std::string> id, std::optional<std::int64_t> at) const {
    internal::checkPath(path);
    const std::string messageId = id ? std::move(*id) : newMessageId();
    const std::int64_t time = at ? *at : nowMillis();
    // Checked for given and generated ids alike, before anything is signed.
    if (!validId(messageId)) fail(Code::badSeal);
    if (time < 0 || time > kMaxAt) fail(Code::badSeal);
    const internal::Digest tag = internal::hmacSha256(key.view(), bytesOf(messageInput(path, messageId, time, text)));
    return "m1." + messageId + "." + std::to_string(time) + "." + Base64URL::encode(tag);
}

MessageSeal Sealer::openMessageSeal(std::string_view path, std::string_view seal, std::string_view text) const {
    internal::checkPath(path);
    const auto pieces = splitDots(seal);
    if (pieces.size() != 4 || pieces[0] != "m1") fail(Code::badSeal);
    if (!validId(pieces[1])) fail(Code::badSeal);
    const auto at = parseAt(pieces[2]);
    if (!at) fail(Code::badSeal);
    if (!validMacText(pieces[3])) fail(Code::badSeal);
    // parseAt accepts any 16 digits, such as 9007199254740992, one above kMaxAt. Sealing refuses
    // such a time, so no seal made here can carry it, and it is reported like a wrong tag.
    if (*at > kMaxAt) fail(Code::authFailed);
    if (!tagMatches(key, pieces[3], messageInput(path, pieces[1], *at, text))) fail(Code::authFailed);
    return MessageSeal{std::string(pieces[1]), *at};
}

std::string Sealer::sealSetting(std::string_view path, const SealJSON& value, std::optional<std::int64_t> at) const {
    internal::checkPath(path);
    const std::int64_t time = at ? *at : nowMillis();
    if (time < 0 || time > kMaxAt) fail(Code::badSeal);
    // The same canonical text is signed and carried. canonicalJSON throws badSeal itself for a
    // value it cannot write.
    const std::string json = canonicalJSON(value);
    const internal::Digest tag = internal::hmacSha256(key.view(), bytesOf(settingInput(path, time, json)));
    return "s1." + std::to_string(time) + "." + Base64URL::encode(bytesOf(json)) + "." + Base64URL::encode(tag);
}

SettingSeal Sealer::openSetting(std::string_view path, std::string_view seal) const {
    internal::checkPath(path);
    const auto pieces = splitDots(seal);
    if (pieces.size() != 4 || pieces[0] != "s1") fail(Code::badSeal);
    const auto at = parseAt(pieces[1]);
    if (!at) fail(Code::badSeal);
    if (!validMacText(pieces[3])) fail(Code::badSeal);
    const auto jsonBytes = Base64URL::decode(pieces[2]);
    if (!jsonBytes) fail(Code::badSeal);
    const std::string json = textOf(*jsonBytes);
    if (!isValidUtf8(json)) fail(Code::badSeal);
    if (*at > kMaxAt) fail(Code::authFailed);
    // The tag covers the decoded JSON, not its base64url form.
    if (!tagMatches(key, pieces[3], settingInput(path, *at, json))) fail(Code::authFailed);
    auto value = internal::parseSealJSON(json);
    if (!value) fail(Code::badSeal);
    // A matching tag is not enough: the JSON must also be in canonical form. A text of 1.0 parses
    // to the integer 1, is written back as "1" and is refused, as is an object with its keys out
    // of order or with white space.
    if (canonicalJSON(*value) != json) fail(Code::badSeal);
    return SettingSeal{*at, std::move(*value)};
}

}  // namespace quillmere::crypto
