// The library's only contact with OpenSSL. Callers inside the library use these plain functions;
// no OpenSSL type leaves this file pair.
#pragma once

#include "crypto/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillmere::crypto::internal {

using Digest = std::array<std::uint8_t, 32>;
// Raw X25519 key bytes; a private key or a shared secret wipes itself when it goes away, also when an
// exception unwinds past it.
struct X25519Key : std::array<std::uint8_t, 32> {
    X25519Key() = default;
    X25519Key(const X25519Key&) = default;
    X25519Key& operator=(const X25519Key&) = default;
    ~X25519Key() { wipe(data(), size()); }
};

// Fills the buffer from the secure source (crypto/SecureRandom.h). When the source fails the process
// stops, because every caller here would otherwise produce guessable keys or nonces.
void randomBytes(std::span<std::uint8_t> out);

Digest sha256(ByteView data);
Digest hmacSha256(ByteView key, ByteView message);

// HKDF-SHA-256 (extract and expand) in one call; an empty salt is the RFC's default of zeros.
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputBytes);

// Compares in time independent of where the inputs differ; unequal lengths compare unequal.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. `out` receives the ciphertext and then the tag.
void aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, std::span<std::uint8_t> out);
// The same seal, handing the ciphertext and then the tag to `sink` a piece at a time from a buffer of
// its own, so the caller can append them to storage it never had to zero first.
void aesGcmSealPieces(
    ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, const std::function<void(ByteView)>& sink);
// Opens ciphertext+tag into `out` (as long as the ciphertext); false on any failure, nothing kept.
bool aesGcmOpen(
    ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext, ByteView tag, std::span<std::uint8_t> out);

// X25519 over raw 32-byte keys (RFC 7748).
X25519Key x25519GeneratePrivate();
X25519Key x25519PublicKey(const X25519Key& privateKey);
// The shared secret, or none when the platform refuses the agreement.
std::optional<X25519Key> x25519Agree(const X25519Key& privateKey, ByteView peerPublicKey);

}  // namespace quillmere::crypto::internal
