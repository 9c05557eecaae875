// Link shares seal their values under a key of their own: HKDF-SHA-256 of a 16-byte share secret
// (carried as 22 characters in a link's fragment) with the share token as salt, so one secret gives
// a different key for every token. Same envelope, path binding and text form as the account cipher.
#pragma once

#include "crypto/Bytes.h"

#include <string>
#include <string_view>

namespace quillmere::crypto {

namespace ShareSecret {
inline constexpr int bytes = 16;
inline constexpr int chars = 22;

// 16 fresh bytes from the operating system's secure source.
Bytes generate();
// Throws badLength unless the bytes are exactly 16.
std::string encode(ByteView secret);
// Throws badLength unless the text is the strict base64url of 16 bytes (22 characters).
Bytes decode(std::string_view text);
// The 32 share-key bytes. Throws badLength (secret not 16 bytes) before badPath (empty token).
Bytes deriveKeyBytes(ByteView secret, std::string_view token);
}  // namespace ShareSecret

class ShareCipher {
public:
    // Throws what ShareSecret::deriveKeyBytes throws.
    ShareCipher(ByteView secret, std::string_view token);
    // The secret from a link fragment (one leading "#" is dropped), then as above. Throws badLength or badPath.
    static ShareCipher fromFragment(std::string_view fragment, std::string_view token);

    std::string encryptField(std::string_view path, std::string_view text) const;
    Bytes encryptField(std::string_view path, ByteView value) const;
    std::string decryptField(std::string_view path, std::string_view text) const;
    Bytes decryptField(std::string_view path, ByteView value) const;

    const SymmetricKey& key() const { return key_; }
    friend bool operator==(const ShareCipher&, const ShareCipher&) = default;

private:
    SymmetricKey key_;
};

}  // namespace quillmere::crypto
