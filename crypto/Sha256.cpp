/*
 * Hashes bytes through the internal OpenSSL wrapper and spells digests as text.
 */
#include "crypto/Sha256.h"

#include "crypto/internal/OpenSSL.h"

namespace quillmere::crypto {

Sha256Digest sha256(ByteView data) { return internal::sha256(data); }

std::string sha256Hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(data);
    std::string out;
    out.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // The high half of the byte comes first: 0x3a gives '3', then 'a'.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

}  // namespace quillmere::crypto
