/*
 * Turns a failure of the crypto source into an exception and spells random bytes as UUID text.
 * Both UUID makers draw through fillSecureRandom, so a failure throws before any text is built.
 */
#include "core/documents/SecureRandom.h"

#include "core/documents/CoreError.h"
#include "crypto/SecureRandom.h"

#include <array>

namespace quillmere::core {

void fillSecureRandom(std::span<unsigned char> bytes) {
    if (!crypto::fillSecureRandom(bytes))
        throw CoreError(CoreError::Code::randomUnavailable, "", "the secure random source failed");
}

namespace {
// Indexed by half a byte, so digits needs sixteen characters.
std::string formatUUID(const char* digits) {
    std::array<unsigned char, 16> bytes;
    fillSecureRandom(bytes);
    // Keeps the low half: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Leaves the top bits as 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}
}  // namespace

std::string randomUUID() { return formatUUID("0123456789ABCDEF"); }

std::string randomLowercaseUUID() { return formatUUID("0123456789abcdef"); }

}  // namespace quillmere::core
