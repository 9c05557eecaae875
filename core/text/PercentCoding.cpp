/*
 * Text is escaped and read back one byte at a time. Both decoders rely on escapeAt and differ in
 * what a failed escape means: percentDecoded copies the "%" and goes on, while percentDecodedUTF8
 * rejects the whole text. Decoding is a single pass, so "%2541" gives "%41", not "A".
 */
#include "core/text/PercentCoding.h"

#include "core/text/AsciiText.h"
#include "crypto/Utf8.h"

namespace quillmere::core::text {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~';
}

// The byte of the escape at `at` ("%" and two hex digits), or -1 when none starts there.
int escapeAt(std::string_view text, std::size_t at) {
    // Both digits must lie inside the text: for "%2", at + 2 equals the size and no escape starts.
    if (text[at] != '%' || at + 2 >= text.size()) return -1;
    const int high = hexDigitValue(text[at + 1]), low = hexDigitValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string percentEncoded(std::string_view bytes, std::string_view alsoKept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // Unsigned, so that 0xC3 indexes hex with 12 and 3 and never with a negative number.
    for (unsigned char c : bytes) {
        if (unreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int byte = escapeAt(text, i);
        if (byte < 0) {
            out += text[i];
        } else {
            out += static_cast<char>(byte);
            // Together with the loop's ++i this passes the three characters of the escape.
            i += 2;
        }
    }
    return out;
}

std::optional<std::string> percentDecodedUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = escapeAt(text, i);
        if (byte < 0) return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    // Checked after decoding, since one character may span several escapes, as in "%C3%A9".
    if (!crypto::isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace quillmere::core::text
