/*
 * Converts UTF-8 to ICU strings so that trimming and word counting follow Unicode rather than
 * bytes.
 */
#include "host/clip/ClipText.h"

#include "core/text/IcuText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillmere::host::ClipText {

std::string trimWhitespace(std::string_view text) {
    return core::icutext::toUTF8(core::icutext::trimmedWhite(core::icutext::fromUTF8(text)));
}

// White_Space without the line breaks is the tab and the space separators (Zs).
std::string trimSpaces(std::string_view text) {
    return core::icutext::toUTF8(core::icutext::trimmedTabsAndSpaceSeparators(core::icutext::fromUTF8(text)));
}

bool isBlankOnOneLine(std::string_view text) { return trimSpaces(text).empty(); }

std::size_t wordCount(std::string_view text) {
    const icu::UnicodeString u = core::icutext::fromUTF8(text);
    std::size_t words = 0;
    bool inWord = false;
    // Steps by code point, so a surrogate pair is read as one character. A word is counted at its
    // first character: "a  b" gives 2, and empty or blank text gives 0.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const bool space = u_isUWhiteSpace(u.char32At(i)) != 0;
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

}  // namespace quillmere::host::ClipText
