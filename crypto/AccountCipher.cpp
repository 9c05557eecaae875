/*
 * Turns one 16-byte secret into the keys and texts an encrypted board needs. The constructor
 * derives the field key and the sealer's key, and the field methods hand the field key to the
 * envelope functions together with the path. The secret travels to another computer by wrapping:
 * an X25519 agreement with a one-time key pair gives the key that seals it, and unwrapping repeats
 * the agreement from the other side. The factories all end in that constructor, while the proof
 * key and the key id are derived anew at each call.
 */
#include "crypto/AccountCipher.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoFormat.h"
#include "crypto/Words.h"
#include "crypto/internal/Envelope.h"
#include "crypto/internal/KeyRecord.h"
#include "crypto/internal/Labels.h"
#include "crypto/internal/OpenSSL.h"

#include <algorithm>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
// Authenticated along with the ciphertext but not encrypted; sealing and opening must pass the
// same bytes, or the tag does not match.
constexpr std::uint8_t kWrapAAD[] = {CryptoFormat::version};

// The shared secret with a peer's public key; badLength for a key of the wrong size, badKey when the
// agreement fails or gives all zeros (a point of small order).
internal::X25519Key agree(const internal::X25519Key& privateKey, ByteView peer) {
    if (peer.size() != 32) throw CryptoError(Code::badLength);
    auto shared = internal::x25519Agree(privateKey, peer);
    if (!shared) throw CryptoError(Code::badKey);
    // An all-zero result is the same for every private key, so a wrapping key derived from it
    // would rest on public values alone.
    if (std::all_of(shared->begin(), shared->end(), [](std::uint8_t b) { return b == 0; }))
        throw CryptoError(Code::badKey);
    return *shared;
}

// Salts the agreed secret with both public keys, which ties the wrapping key to this pair. The
// order is ephemeral first, then recipient, and both sides must keep it or they derive different
// keys. Each view must hold exactly 32 bytes, since the copies into the 64-byte salt do not check.
SymmetricKey wrapKey(const internal::X25519Key& shared, ByteView ephemeralPublic, ByteView recipientPublic) {
    std::array<std::uint8_t, 64> salt{};
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), salt.begin());
    std::copy(recipientPublic.begin(), recipientPublic.end(), salt.begin() + 32);
    return internal::deriveKey(shared, salt, internal::Labels::kWrap);
}

internal::X25519Key rawPrivate(const X25519PrivateKey& key) {
    internal::X25519Key raw{};
    const ByteView view = key.rawRepresentation();
    std::copy(view.begin(), view.end(), raw.begin());
    return raw;
}

}  // namespace

X25519PrivateKey X25519PrivateKey::generate() {
    X25519PrivateKey key;
    // X25519 sets the fixed bits of the scalar when it uses it, so any 32 random bytes will do as
    // a private key.
    internal::randomBytes(key.raw_);
    return key;
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(ByteView raw) {
    if (raw.size() != 32) throw CryptoError(Code::badLength);
    X25519PrivateKey key;
    std::copy(raw.begin(), raw.end(), key.raw_.begin());
    return key;
}

Bytes X25519PrivateKey::publicKey() const {
    const internal::X25519Key pub = internal::x25519PublicKey(rawPrivate(*this));
    return Bytes(pub.begin(), pub.end());
}

Bytes PassthroughCipher::wrapAccountKey(ByteView) const { throw CryptoError(Code::noAccountKey); }
std::vector<std::string> PassthroughCipher::toRecoveryPhrase() const { throw CryptoError(Code::noAccountKey); }

AccountCipher::AccountCipher(ByteView secret) {
    if (secret.size() != secret_.size()) throw CryptoError(Code::badLength);
    std::copy(secret.begin(), secret.end(), secret_.begin());
    // Both keys come from the same secret with no salt, so the label alone keeps them apart.
    key_ = internal::deriveKey(secret_, {}, internal::Labels::kFieldKey);
    sealer_.key = internal::deriveKey(secret_, {}, internal::Labels::kSeal);
}

AccountCipher AccountCipher::generate() {
    // Held in SecretBytes so that this copy is wiped on return; the cipher keeps its own.
    SecretBytes secret(std::size_t{16});
    internal::randomBytes(secret.span());
    return AccountCipher(secret.view());
}

AccountCipher AccountCipher::unwrap(ByteView wrapped, const X25519PrivateKey& privateKey) {
    // The unwrapped bytes arrive as a temporary, so SecretBytes takes over their buffer and leaves
    // no second copy to wipe.
    const SecretBytes secret(unwrapAccountSecret(wrapped, privateKey));
    return AccountCipher(secret.view());
}

AccountCipher AccountCipher::fromRecoveryPhrase(std::string_view phrase) {
    const SecretBytes secret(Words::secretFromPhrase(phrase));
    return AccountCipher(secret.view());
}

AccountCipher AccountCipher::fromRecoveryPhrase(const std::vector<std::string>& words) {
    const SecretBytes secret(Words::secretFromPhrase(words));
    return AccountCipher(secret.view());
}

std::string AccountCipher::encryptField(std::string_view path, std::string_view text) const {
    // The internal functions take the value first and the path second, the reverse of this method.
    // Both are string views here, so swapping them would still compile.
    return internal::sealTextField(text, path, key_);
}

Bytes AccountCipher::encryptField(std::string_view path, ByteView value) const {
    return internal::sealEnvelope(value, path, key_);
}

std::string AccountCipher::decryptField(std::string_view path, std::string_view text) const {
    return internal::openTextField(text, path, key_);
}

Bytes AccountCipher::decryptField(std::string_view path, ByteView value) const {
    return internal::openEnvelope(value, path, key_);
}

// Each call makes a new ephemeral key pair, and only its public half goes into the result. The
// recipient combines that half with its own private key to reach the same wrapping key.
Bytes AccountCipher::wrapAccountKey(ByteView publicKey) const {
    const internal::X25519Key ephemeral = internal::x25519GeneratePrivate();
    const internal::X25519Key ephemeralPublic = internal::x25519PublicKey(ephemeral);
    // agree runs before the body of wrapKey, so a public key of the wrong size is refused before
    // it is copied into the salt.
    const SymmetricKey key = wrapKey(agree(ephemeral, publicKey), ephemeralPublic, publicKey);

    // Offsets: version at 0, ephemeral public key at 1 to 32, nonce at 33 to 44, ciphertext at 45
    // to 60, tag at 61 to 76. unwrapAccountSecret reads the same ones, so the two must change
    // together.
    Bytes out(CryptoFormat::wrappedBytes);
    out[0] = CryptoFormat::version;
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), out.begin() + 1);
    const std::span<std::uint8_t> nonce(out.data() + 33, CryptoFormat::nonceBytes);
    internal::randomBytes(nonce);
    internal::aesGcmSeal(key.view(), nonce, kWrapAAD, secret_, std::span<std::uint8_t>(out).subspan(45));
    return out;
}

Bytes unwrapAccountSecret(ByteView wrapped, const X25519PrivateKey& privateKey) {
    // Checked first, because the fixed offsets below are in range only for the exact length.
    if (wrapped.size() != static_cast<std::size_t>(CryptoFormat::wrappedBytes)) throw CryptoError(Code::badLength);
    if (wrapped[0] != CryptoFormat::version) throw CryptoError(Code::badVersion);
    const ByteView ephemeralPublic = wrapped.subspan(1, 32);
    const internal::X25519Key own = rawPrivate(privateKey);
    const internal::X25519Key shared = agree(own, ephemeralPublic);
    // The recipient's public key is not stored in the wrapped value but recomputed here. A value
    // wrapped to another key therefore yields a different wrapping key and ends in authFailed.
    const SymmetricKey key = wrapKey(shared, ephemeralPublic, internal::x25519PublicKey(own));
    Bytes secret(16);
    if (!internal::aesGcmOpen(
            key.view(), wrapped.subspan(33, 12), kWrapAAD, wrapped.subspan(45, 16), wrapped.subspan(61, 16), secret))
        throw CryptoError(Code::authFailed);
    return secret;
}

AccountCipher unwrapAccountKey(ByteView wrapped, const X25519PrivateKey& privateKey) {
    return AccountCipher::unwrap(wrapped, privateKey);
}

std::vector<std::string> AccountCipher::toRecoveryPhrase() const { return Words::phrase(secret_); }

namespace internal {

// Each text is preceded by its length, so the ids "ab" and "c" give other bytes than "a" and "bc";
// simply joined, both would read "abc".
Bytes keyRecordMessage(std::string_view uid, std::string_view deviceId, ByteView publicKey) {
    // The largest length that fits the two-byte prefix; the casts in appendText would cut a longer
    // one.
    constexpr std::size_t kMaxText = 65'535;
    if (uid.empty() || deviceId.empty() || uid.size() > kMaxText || deviceId.size() > kMaxText)
        throw CryptoError(Code::badPath);
    if (publicKey.size() != 32) throw CryptoError(Code::badLength);
    Bytes message;
    message.reserve(Labels::kKeyRecord.size() + 4 + uid.size() + deviceId.size() + 32);
    message.insert(message.end(), Labels::kKeyRecord.begin(), Labels::kKeyRecord.end());
    auto appendText = [&message](std::string_view text) {
        // High byte first: a text of 300 bytes gets the prefix 1, 44.
        message.push_back(static_cast<std::uint8_t>(text.size() >> 8));
        message.push_back(static_cast<std::uint8_t>(text.size() & 0xff));
        message.insert(message.end(), text.begin(), text.end());
    };
    appendText(uid);
    appendText(deviceId);
    message.insert(message.end(), publicKey.begin(), publicKey.end());
    return message;
}

}  // namespace internal

std::string AccountCipher::keyRecordProof(std::string_view uid, std::string_view deviceId, ByteView publicKey) const {
    const Bytes message = internal::keyRecordMessage(uid, deviceId, publicKey);
    const SymmetricKey proofKey = internal::deriveKey(secret_, {}, internal::Labels::kKeyProof);
    // The 32 bytes of the MAC encode to 43 characters: ten groups of three give 40, and the two
    // bytes left over give 3.
    return Base64URL::encode(internal::hmacSha256(proofKey.view(), message));
}

bool AccountCipher::verifyKeyRecordProof(const std::optional<std::string>& proof, std::string_view uid,
    std::string_view deviceId, ByteView publicKey) const noexcept {
    // keyRecordMessage throws on an empty id or a key of the wrong size. The method is noexcept,
    // so an exception that got past the catch would end the program.
    try {
        if (!proof || proof->size() != static_cast<std::size_t>(CryptoFormat::keyProofChars)) return false;
        const auto mac = Base64URL::decode(*proof);
        if (!mac || mac->size() != 32) return false;
        const Bytes message = internal::keyRecordMessage(uid, deviceId, publicKey);
        const SymmetricKey proofKey = internal::deriveKey(secret_, {}, internal::Labels::kKeyProof);
        // An ordinary comparison may stop at the first differing byte, and its timing would then
        // tell how much of a guess was right.
        return internal::constantTimeEqual(*mac, internal::hmacSha256(proofKey.view(), message));
    } catch (...) {
        return false;
    }
}

std::string AccountCipher::keyId() const {
    // Nine bytes are three whole groups, hence exactly 12 characters.
    return Base64URL::encode(internal::derive(secret_, {}, internal::Labels::kKeyId, CryptoFormat::keyIdBytes));
}

}  // namespace quillmere::crypto
