#include "host/clip/ClipText.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

namespace quillmere::host::ClipText {
namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) && !isLineBreak(c); }

template <class Pred>
std::string trimBy(std::string_view text, Pred pred) {
    const icu::UnicodeString u = toUnicode(text);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && pred(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = u.moveIndex32(end, -1);
        if (!pred(u.char32At(before))) break;
        end = before;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// The boundaries of the text's grapheme clusters in UTF-16 units, first 0 and last the length.
std::vector<int32_t> boundaries(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<int32_t> marks;
    if (U_FAILURE(status) || !it) {
        // Without the break data every code point counts as a character.
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) marks.push_back(i);
        marks.push_back(u.length());
        return marks;
    }
    it->setText(u);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) marks.push_back(p);
    if (marks.empty()) marks.push_back(0);
    return marks;
}

icu::UnicodeString fromUTF8(std::string_view text) { return toUnicode(text); }

}  // namespace

icu::UnicodeString toUnicode(std::string_view text) {
    const std::size_t most = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    const std::size_t size = std::min(text.size(), most);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(size)));
}

std::string trimWhitespace(std::string_view text) {
    return trimBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpaces(std::string_view text) { return trimBy(text, isSpace); }

bool isBlankOnOneLine(std::string_view text) { return trimSpaces(text).empty(); }

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    return boundaries(fromUTF8(text)).size() - 1;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString u = fromUTF8(text);
    const auto marks = boundaries(u);
    std::string out;
    if (marks.size() - 1 <= count) {
        u.toUTF8String(out);
        return out;
    }
    u.tempSubStringBetween(0, marks[count]).toUTF8String(out);
    return out;
}

std::string lastCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString u = fromUTF8(text);
    const auto marks = boundaries(u);
    std::string out;
    if (marks.size() - 1 <= count) {
        u.toUTF8String(out);
        return out;
    }
    u.tempSubStringBetween(marks[marks.size() - 1 - count], u.length()).toUTF8String(out);
    return out;
}

std::size_t wordCount(std::string_view text) {
    const icu::UnicodeString u = toUnicode(text);
    std::size_t words = 0;
    bool inWord = false;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const bool space = u_isUWhiteSpace(u.char32At(i)) != 0;
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

}  // namespace quillmere::host::ClipText
