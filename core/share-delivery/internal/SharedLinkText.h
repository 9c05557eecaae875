// What the shared-link rules share among their files: ASCII and code-point tests, root-locale lower
// case, and the address guard every fetch hands its transport.
#pragma once

#include "core/share-delivery/SharedLink.h"
#include "core/text/IcuText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::core::linktext {

inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Full root-locale lower case.
inline std::string unicodeLower(std::string_view text) {
    return icutext::toUTF8(icutext::lowered(icutext::fromUTF8(text)));
}

// The code points of UTF-8 text; an ill-formed byte reads as U+FFFD.
template <class F> inline void eachCodePoint(std::string_view text, F&& f) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
        if (c < 0) c = 0xFFFD;
        if (!f(c, start, i)) return;
    }
}

inline bool hasWhitespace(std::string_view text) {
    bool found = false;
    eachCodePoint(text, [&](UChar32 c, int32_t, int32_t) {
        found = u_isUWhiteSpace(c);
        return !found;
    });
    return found;
}

inline std::string utf8Of(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

// Asked by the transport before every connection, the first included: a shared page is outside
// input as much as an announced endpoint or a redirect.
std::function<bool(const std::string&, int)> addressGuard(const SharedLinkSettings& settings);

}  // namespace quillmere::core::linktext
