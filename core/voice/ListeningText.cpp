/*
 * Collapses white space in one pass, copying each other character's original bytes and holding a
 * space back until something follows it, so none is ever written at the end.
 */
#include "core/voice/ListeningText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillmere::core::listening {

std::string cleanedWords(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    bool pendingSpace = false;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // A malformed sequence decodes to a negative value and is copied unchanged.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace quillmere::core::listening
