#include "crypto/Base64URL.h"

#include <algorithm>
#include <array>

namespace quillmere::crypto::Base64URL {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Built at compile time, which is as once-only as initialisation gets.
constexpr std::array<std::int8_t, 256> kTable = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

}  // namespace

// Three bytes to four characters at a time, through a buffer small enough to stay in the first-level
// cache, appended to the text without sizing (and zeroing) it first: the text form of a large field
// is dominated by this loop.
void encodeAppend(ByteView bytes, std::string& out) {
    const std::size_t n = bytes.size();
    const std::uint8_t* in = bytes.data();
    std::array<char, 4096> buffer;
    std::size_t i = 0;
    while (i + 3 <= n) {
        char* o = buffer.data();
        const std::size_t stop = std::min(n - (n - i) % 3, i + buffer.size() / 4 * 3);
        for (; i < stop; i += 3) {
            const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
            *o++ = kAlphabet[v >> 18];
            *o++ = kAlphabet[(v >> 12) & 0x3f];
            *o++ = kAlphabet[(v >> 6) & 0x3f];
            *o++ = kAlphabet[v & 0x3f];
        }
        out.append(buffer.data(), static_cast<std::size_t>(o - buffer.data()));
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 0x3f]);
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 0x3f]);
        out.push_back(kAlphabet[(v >> 6) & 0x3f]);
    }
}

std::string encode(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    encodeAppend(bytes, out);
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 == 1) return std::nullopt;
    const std::size_t tail = n % 4;
    Bytes out(n / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::int32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
        // Any character outside the alphabet makes the combined value negative.
        if ((a | b | c | d) < 0) return std::nullopt;
        const std::uint32_t v =
            (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    if (tail != 0) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < tail; ++k) {
            const std::int8_t x = kTable[in[i + k]];
            if (x < 0) return std::nullopt;
            v = (v << 6) | std::uint32_t(x);
        }
        // Leftover bits must be zero, so a text with non-zero spare bits is not a second spelling.
        if (tail == 2) {
            if (v & 0xf) return std::nullopt;
            *o++ = static_cast<std::uint8_t>(v >> 4);
        } else {
            if (v & 0x3) return std::nullopt;
            *o++ = static_cast<std::uint8_t>(v >> 10);
            *o++ = static_cast<std::uint8_t>(v >> 2);
        }
    }
    return out;
}

}  // namespace quillmere::crypto::Base64URL
