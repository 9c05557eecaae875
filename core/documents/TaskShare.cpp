/*
 * Makes the two random parts of a share link and joins them into its address. Each maker fills a
 * fixed buffer first and then encodes it through the matching FromBytes function, so a failed
 * source throws before any text exists.
 */
#include "core/documents/TaskShare.h"

#include "core/documents/SecureRandom.h"
#include "crypto/Base64URL.h"

#include <array>

#ifndef QUILLMERE_WEB_ORIGIN
#error "QUILLMERE_WEB_ORIGIN must be defined by the build"
#endif

namespace quillmere::core {

namespace Share {

std::string_view origin() {
    static constexpr std::string_view value = QUILLMERE_WEB_ORIGIN;
    return value;
}

std::string tokenFromBytes(std::span<const unsigned char> bytes) {
    std::string token;
    token.reserve(bytes.size());
    // The mask gives 0 to 31, exactly the alphabet's 32 places, so no character is favoured: 0x2A
    // becomes 10, which is 'A'.
    for (unsigned char b : bytes) token += alphabet[b & 0x1F];
    return token;
}

std::string secretFromBytes(std::span<const unsigned char> bytes) { return crypto::Base64URL::encode(bytes); }

std::string newToken() {
    std::array<unsigned char, tokenLength> bytes;
    fillSecureRandom(bytes);
    return tokenFromBytes(bytes);
}

std::string newSecret() {
    std::array<unsigned char, 16> bytes;
    fillSecureRandom(bytes);
    return secretFromBytes(bytes);
}

std::string url(std::string_view token, const std::optional<std::string>& secret) {
    std::string link(origin());
    link += "/s/";
    link += token;
    // Browsers do not send the part after '#' to the server.
    if (secret) {
        link += '#';
        link += *secret;
    }
    return link;
}

}  // namespace Share

}  // namespace quillmere::core
