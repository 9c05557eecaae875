/*
 * Turns a share secret and a token into one key, then seals and opens field values with it. The
 * secret comes in as raw bytes or as a link fragment, which is decoded first. The constructor
 * stores the derived key alone, so the secret is not needed again. Each field call hands that key
 * and the path to the shared envelope code, and a value opens only under the path it was sealed
 * for.
 */
#include "crypto/ShareCipher.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/internal/Envelope.h"
#include "crypto/internal/Labels.h"
#include "crypto/internal/OpenSSL.h"

#include <algorithm>

namespace quillmere::crypto {

using Code = CryptoError::Code;

namespace ShareSecret {

Bytes generate() {
    Bytes secret(static_cast<std::size_t>(bytes));
    internal::randomBytes(secret);
    return secret;
}

std::string encode(ByteView secret) {
    if (secret.size() != static_cast<std::size_t>(bytes)) throw CryptoError(Code::badLength);
    return Base64URL::encode(secret);
}

Bytes decode(std::string_view text) {
    // 22 characters carry 132 bits: the 128 of the secret and 4 spare ones.
    if (text.size() != static_cast<std::size_t>(chars)) throw CryptoError(Code::badLength);
    auto secret = Base64URL::decode(text);
    if (!secret || secret->size() != static_cast<std::size_t>(bytes)) throw CryptoError(Code::badLength);
    return std::move(*secret);
}

Bytes deriveKeyBytes(ByteView secret, std::string_view token) {
    if (secret.size() != static_cast<std::size_t>(bytes)) throw CryptoError(Code::badLength);
    if (token.empty()) throw CryptoError(Code::badPath);
    return internal::derive(secret, bytesOf(token), internal::Labels::kShareKey, 32);
}

}  // namespace ShareSecret

ShareCipher::ShareCipher(ByteView secret, std::string_view token) {
    const SecretBytes raw(ShareSecret::deriveKeyBytes(secret, token));
    std::copy(raw.view().begin(), raw.view().end(), key_.bytes.begin());
}

ShareCipher ShareCipher::fromFragment(std::string_view fragment, std::string_view token) {
    // A fragment with or without its mark is accepted; a second '#' stays in the text and makes
    // decoding fail.
    if (fragment.starts_with('#')) fragment.remove_prefix(1);
    const SecretBytes secret(ShareSecret::decode(fragment));
    return ShareCipher(secret.view(), token);
}

std::string ShareCipher::encryptField(std::string_view path, std::string_view text) const {
    return internal::sealTextField(text, path, key_);
}

Bytes ShareCipher::encryptField(std::string_view path, ByteView value) const {
    return internal::sealEnvelope(value, path, key_);
}

std::string ShareCipher::decryptField(std::string_view path, std::string_view text) const {
    // Text must also be valid UTF-8 once opened, or authFailed is thrown; the byte form below has
    // no such check.
    return internal::openTextField(text, path, key_);
}

Bytes ShareCipher::decryptField(std::string_view path, ByteView value) const {
    return internal::openEnvelope(value, path, key_);
}

}  // namespace quillmere::crypto
