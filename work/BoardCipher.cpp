/*
 * Builds boards from a cipher and two flags, encrypting and readable, and runs texts and bytes
 * through the cipher as those flags dictate. Sealing looks at the encrypting flag alone, while
 * opening happens when either flag is set. A text that does not open yields a fallback value,
 * whereas opening bytes and sealing may throw. The two envelope tests need no key: one samples the
 * head of a text, the other decodes the whole.
 */
#include "work/BoardCipher.h"

#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/FieldPath.h"
#include "work/WorkError.h"
#include "work/WorkKeychain.h"

namespace quillmere::work {
namespace {

// The text of the envelope of an empty value: version, nonce and tag (1 + 12 + 16 bytes).
constexpr std::size_t kEmptyEnvelopeChars = 39;
// In unpadded base64url 29 bytes make 39 characters: nine groups of three bytes give 36, the two
// bytes left over give 3.
constexpr std::size_t kEmptyEnvelopeBytes = 29;
constexpr std::uint8_t kEnvelopeVersion = 1;

bool isBase64URLChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

BoardCipher BoardCipher::passthrough(std::string uid) {
    return BoardCipher(std::move(uid), std::make_shared<crypto::PassthroughCipher>(), false, false);
}

BoardCipher BoardCipher::locked(std::string uid) { return BoardCipher(std::move(uid), nullptr, true, false); }

BoardCipher BoardCipher::work(std::string uid, std::shared_ptr<const crypto::Cipher> cipher) {
    return BoardCipher(std::move(uid), std::move(cipher), true, false);
}

BoardCipher BoardCipher::readable(std::string uid, std::shared_ptr<const crypto::Cipher> cipher) {
    return BoardCipher(std::move(uid), std::move(cipher), false, true);
}

std::optional<BoardCipher> BoardCipher::fromKeychain(std::string uid, const WorkKeychain& keychain) {
    auto secret = keychain.accountSecret(uid);
    if (!secret) return std::nullopt;
    // A secret the cipher's constructor refuses counts the same as a missing one.
    try {
        return work(std::move(uid), std::make_shared<crypto::AccountCipher>(secret->view()));
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

const std::string& BoardCipher::placeholder() {
    static const std::string text(crypto::EncryptedFields::placeholder);
    return text;
}

bool BoardCipher::looksSealed(std::string_view text) noexcept {
    if (text.size() < kEmptyEnvelopeChars) return false;
    // Whole bytes never leave one character over: lengths 39, 40 and 42 pass, 41 does not.
    if (text.size() % 4 == 1) return false;
    for (char c : text)
        if (!isBase64URLChar(c)) return false;
    // Four characters decode on their own to three bytes, so a long text costs one tiny decode.
    // Version byte 1 makes the first character A and the second one of Q to Z or a to f.
    const auto head = crypto::Base64URL::decode(text.substr(0, 4));
    return head && !head->empty() && (*head)[0] == kEnvelopeVersion;
}

bool BoardCipher::isBlob(std::string_view text) noexcept {
    if (text.size() < kEmptyEnvelopeChars) return false;
    try {
        const auto bytes = crypto::Base64URL::decode(text);
        return bytes && bytes->size() >= kEmptyEnvelopeBytes && (*bytes)[0] == kEnvelopeVersion;
    } catch (...) {
        return false;
    }
}

std::string BoardCipher::openField(std::string_view path, std::string_view text) const noexcept {
    if (!opens()) return std::string(text);
    // Only an encrypting board that is not readable opens text that does not look sealed.
    const bool tryAll = encrypts_ && !readable_;
    if (!tryAll && !looksSealed(text)) return std::string(text);
    // A locked board has no cipher and falls through to the placeholder.
    if (cipher_) {
        try {
            return cipher_->decryptField(path, text);
        } catch (...) { }
    }
    return tryAll ? placeholder() : std::string(text);
}

std::optional<std::string> BoardCipher::open(
    std::string_view path, const std::optional<std::string>& text) const noexcept {
    if (!text) return std::nullopt;
    return openField(path, *text);
}

std::string BoardCipher::seal(std::string_view path, std::string_view text) const {
    if (!encrypts_) return std::string(text);
    if (!cipher_) throw WorkError(WorkError::Code::locked);
    return cipher_->encryptField(path, text);
}

crypto::Bytes BoardCipher::sealBytes(std::string_view path, crypto::ByteView bytes) const {
    if (!encrypts_) return crypto::Bytes(bytes.begin(), bytes.end());
    if (!cipher_) throw WorkError(WorkError::Code::locked);
    return cipher_->encryptField(path, bytes);
}

crypto::Bytes BoardCipher::openBytes(std::string_view path, crypto::ByteView bytes) const {
    if (!opens()) return crypto::Bytes(bytes.begin(), bytes.end());
    if (!cipher_) throw WorkError(WorkError::Code::locked);
    try {
        return cipher_->decryptField(path, bytes);
    } catch (const crypto::CryptoError&) {
        // Tested before the rethrow, so an encrypting board that was also set readable returns the
        // stored bytes.
        if (readable_) return crypto::Bytes(bytes.begin(), bytes.end());
        throw;
    }
}

}  // namespace quillmere::work
