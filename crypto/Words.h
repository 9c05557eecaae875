// Recovery phrases and fingerprint words over the BIP-39 English list, and the text form of an
// X25519 public key shown while pairing. Thread-safe; the list is built once on first use.
#pragma once

#include "crypto/Bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::crypto::Words {

inline constexpr int phraseWords = 12;
inline constexpr int accountSecretBytes = 16;

// The 12 words of a 16-byte secret (BIP-39, 128 bits of entropy). Throws badLength.
std::vector<std::string> phrase(ByteView secret);

// The secret of a typed phrase: case and whitespace do not matter, and each word may be cut to its
// first four letters. Throws badPhraseLength, unknownWord or badChecksum.
Bytes secretFromPhrase(std::string_view phrase);
// The words joined with one space, then as above.
Bytes secretFromPhrase(const std::vector<std::string>& words);

// Four words naming a 32-byte public key. Throws badLength.
std::vector<std::string> fingerprint(ByteView publicKey);

// Standard padded base64 of a 32-byte public key (44 characters). Throws badLength.
std::string encodePublicKey(ByteView publicKey);
// The 32 bytes of exactly the text encodePublicKey gives. Throws badLength for anything else.
Bytes decodePublicKey(std::string_view text);

// The whole word list in its order (2048 words).
const std::vector<std::string_view>& wordList();

}  // namespace quillmere::crypto::Words

namespace quillmere::crypto {
// Same as Words::fingerprint.
std::vector<std::string> fingerprintWords(ByteView publicKey);
}  // namespace quillmere::crypto
