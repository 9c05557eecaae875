// Byte rules over the ASCII part of a text: hex digits, lower case and the space-and-tab trim. Kept
// inline, since the address readers and line parsers call them once per byte or per line.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::core::text {

// The value of a hex digit (either case), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool isASCIIHexDigit(char c) { return hexDigitValue(c) >= 0; }

// A copy with A to Z lowered; every other byte, UTF-8 included, stays as it is.
inline std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Without spaces and tabs at either end; line breaks and every other white space stay.
constexpr std::string_view trimmedSpacesTabs(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first `count` code points of a UTF-8 text: a lead byte and the continuation bytes after it
// count one, so a text that is not UTF-8 is cut by its bytes.
constexpr std::string_view firstCodePoints(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

}  // namespace quillmere::core::text
