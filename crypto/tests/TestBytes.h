// Hex helpers for the crypto tests.
#pragma once

#include "crypto/Bytes.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::crypto::test {

// Each pair of digits makes one byte, high half first and in either case, so "7F" and "7f" both
// give 127. A character that is no hex digit throws std::invalid_argument.
inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    Bytes out;
    // Adding to i instead of subtracting from size() keeps empty text from wrapping the unsigned
    // bound.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

inline std::string toHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

// The value comes first here, the count first in the Bytes constructor.
inline Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

}  // namespace quillmere::crypto::test
