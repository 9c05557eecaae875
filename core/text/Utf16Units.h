#pragma once
// Walks the UTF-16 code units of UTF-8 text without building a UTF-16 copy; an ill-formed sequence
// counts as U+FFFD, as ICU's converters read it.
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace quillmere::core::text {

template <class F> void forEachUTF16Unit(std::string_view utf8, F&& unit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (c <= 0xFFFF) {
            unit(static_cast<std::uint16_t>(c));
        } else {
            unit(static_cast<std::uint16_t>(U16_LEAD(c)));
            unit(static_cast<std::uint16_t>(U16_TRAIL(c)));
        }
    }
}

}  // namespace quillmere::core::text
