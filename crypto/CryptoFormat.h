// The constants of the stored formats: the envelope, the wrapped secret, the key id and the key proof.
#pragma once

#include <cstdint>

namespace quillmere::crypto::CryptoFormat {

// First byte of every field envelope, of every wrapped secret and of every path binding.
inline constexpr std::uint8_t version = 1;
inline constexpr int nonceBytes = 12;
inline constexpr int tagBytes = 16;
// Bytes an envelope adds to its plaintext: version, nonce and tag.
inline constexpr int fieldOverhead = 29;
inline constexpr int wrappedBytes = 77;
inline constexpr int maxPlaintext = 67'108'864;
// Largest plaintext whose text envelope fits a document string of 1,048,487 characters.
// Published for callers; no operation of the library enforces it.
inline constexpr int firestoreStringMaxPlaintext = 786'336;
inline constexpr int maxPathBytes = 1024;
inline constexpr int keyIdBytes = 9;
inline constexpr int keyProofChars = 43;

}  // namespace quillmere::crypto::CryptoFormat
