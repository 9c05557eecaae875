#include "core/text/TextRules.h"

#include "core/text/Graphemes.h"
#include "core/text/IcuText.h"
#include "crypto/Utf8.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillmere::core::text {

std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        units += (c > 0xFFFF) ? 2 : 1;  // c < 0 (ill-formed) becomes U+FFFD: one unit
    }
    return units;
}

std::string trimmedWhitespace(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

namespace {

std::size_t codePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The byte offset after the first `count` characters of well-formed UTF-8, walked in place; none
// when the text has no more than that or cannot be walked.
std::optional<std::size_t> cutAt(std::string_view utf8, std::size_t count) {
    // A cluster holds at least one code point: a text within the count in code points is within it.
    if (codePoints(utf8) <= count) return std::nullopt;
    std::optional<std::size_t> cut;
    std::size_t seen = 0;
    eachGraphemeUTF8(utf8, [&](std::size_t, std::size_t end) {
        if (++seen < count) return true;
        if (end < utf8.size()) cut = end;
        return false;
    });
    if (count == 0 && !utf8.empty()) cut = 0;
    return cut;
}

}  // namespace

bool charactersWithin(std::string_view utf8, std::size_t limit) { return !cutAt(utf8, limit); }

std::string firstCharacters(std::string_view utf8, std::size_t count) {
    if (crypto::isValidUtf8(utf8)) {
        const auto cut = cutAt(utf8, count);
        return std::string(cut ? utf8.substr(0, *cut) : utf8);
    }
    // Ill-formed bytes come out as U+FFFD, each one character.
    return icutext::toUTF8(icutext::firstGraphemes(icutext::fromUTF8(utf8), count));
}

std::size_t characterCount(std::string_view utf8) {
    if (!crypto::isValidUtf8(utf8)) return icutext::graphemeCount(icutext::fromUTF8(utf8));
    // Without break rules every code point counts as a character.
    std::size_t count = 0;
    const bool walked = eachGraphemeUTF8(utf8, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return walked ? count : codePoints(utf8);
}

std::string lastCharacters(std::string_view utf8, std::size_t count) {
    if (!crypto::isValidUtf8(utf8)) return icutext::toUTF8(icutext::lastGraphemes(icutext::fromUTF8(utf8), count));
    // Two forward walks, the second to the first character kept, hold no list of boundaries.
    if (count == 0) return "";
    const std::size_t total = characterCount(utf8);
    if (total <= count) return std::string(utf8);
    const auto cut = cutAt(utf8, total - count);
    return std::string(cut ? utf8.substr(*cut) : utf8);
}

std::string withoutLeadingListMark(std::string_view utf8) {
    // ICU's \s is the same white-space class the clients' regular expressions use.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icutext::fromUTF8(utf8);
    icu::RegexMatcher matcher(icu::UnicodeString(u"^[-*\u2022]\\s+"), input, 0, status);
    if (U_FAILURE(status)) return std::string(utf8);
    const icu::UnicodeString replaced = matcher.replaceFirst(icu::UnicodeString(), status);
    if (U_FAILURE(status)) return std::string(utf8);
    return icutext::toUTF8(replaced);
}

namespace {

std::string firstUnits(const icu::UnicodeString& text, int32_t units) {
    icu::UnicodeString kept(text, 0, units);
    // A high surrogate whose partner was cut off is no character of its own.
    if (units > 0 && U16_IS_LEAD(kept.charAt(units - 1))) kept.setCharAt(units - 1, 0xFFFD);
    return icutext::toUTF8(kept);
}

}  // namespace

std::string slice(std::string_view utf8, std::int64_t limit) {
    const icu::UnicodeString text = icutext::fromUTF8(utf8);
    if (limit >= text.length()) return icutext::toUTF8(text);
    return firstUnits(text, static_cast<int32_t>(std::max<std::int64_t>(limit, 0)));
}

std::string clip(std::string_view utf8, std::int64_t limit) {
    const icu::UnicodeString text = icutext::fromUTF8(utf8);
    if (limit >= text.length()) return icutext::toUTF8(text);
    return firstUnits(text, static_cast<int32_t>(limit < 1 ? 0 : limit - 1)) + "\u2026";
}

}  // namespace quillmere::core::text
