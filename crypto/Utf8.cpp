/*
 * Checks UTF-8 and converts it to UTF-16, both through one decoder that reads a single scalar and
 * reports its length. Validation skips ASCII in blocks and stops at the first refusal. Conversion
 * expects checked text, yet still moves forward on a bad byte, so it ends for any input.
 */
#include "crypto/Utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmere::crypto {
namespace {

// Decodes one scalar at `i`; returns its length, or 0 when the bytes there are not strict UTF-8.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this length. The bytes c0 80 decode to 0, below 0x80, so
    // that overlong form is refused.
    char32_t min;
    if ((b0 & 0xe0) == 0xc0) {
        len = 2;
        cp = b0 & 0x1f;
        min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3;
        cp = b0 & 0x0f;
        min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else
        return 0;
    // Keeps the loop below from reading past the end when a sequence is cut short.
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // A set top bit in any of the eight bytes means non-ASCII; the decoder then continues
            // from the start of this block.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const std::size_t n = decodeOne(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and four-byte sequences yield two.
    out.reserve(text.size());
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        const std::size_t n = decodeOne(text, i, cp);
        if (n == 0) {  // not reached for checked text; keep the byte so ordering stays total
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xf600 here, which splits into d83d and de00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace quillmere::crypto
