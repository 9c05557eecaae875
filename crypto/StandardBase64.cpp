/*
 * Converts between bytes and padded base64. Encoding borrows the base64url encoder, then swaps its
 * two differing characters and adds padding. Decoding does not use that encoder's counterpart: it
 * looks characters up in a table built at compile time, reads whole groups of four in one loop and
 * treats a padded last group separately.
 */
#include "crypto/StandardBase64.h"

#include "crypto/Base64URL.h"

#include <array>
#include <cstdint>

namespace quillmere::crypto::StandardBase64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or to -1 outside the alphabet. '=' is also -1, so padding
// anywhere but at the end is refused.
constexpr std::array<std::int8_t, 256> kTable = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

}  // namespace

std::string encode(ByteView bytes) {
    std::string text = Base64URL::encode(bytes);
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // A length of 22 gets two '='; the outer remainder turns 4 into 0 when the length is already a
    // multiple of four.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return Bytes{};
    std::size_t padding = 0;
    if (text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;
    // "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
    Bytes out(n / 4 * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    const std::size_t whole = padding == 0 ? n : n - 4;
    std::int32_t bad = 0;
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::int32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
        // A character outside the alphabet is negative and stays so through the or.
        bad |= a | b | c | d;
        const std::uint32_t v =
            (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        o += 3;
    }
    // Tested once after the loop; bytes written from a bad group are dropped with the buffer.
    if (bad < 0) return std::nullopt;
    if (padding != 0) {
        const std::size_t i = n - 4;
        const std::int32_t a = kTable[in[i]], b = kTable[in[i + 1]];
        if ((a | b) < 0) return std::nullopt;
        if (padding == 2) {
            // Spare bits must be zero, so no second spelling of the same bytes is read.
            if (b & 0xf) return std::nullopt;
            *o = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        } else {
            const std::int32_t c = kTable[in[i + 2]];
            // Three characters hold 18 bits for two bytes, so the low two bits of the third must
            // be zero.
            if (c < 0 || (c & 0x3)) return std::nullopt;
            o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
            o[1] = static_cast<std::uint8_t>(((b & 0xf) << 4) | (c >> 2));
        }
    }
    return out;
}

}  // namespace quillmere::crypto::StandardBase64
