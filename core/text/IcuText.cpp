/*
 * Text helpers over ICU strings: conversion, regular expressions, grapheme cuts, casing and
 * trimming. Indices are UTF-16 units, and cuts go through substring, which clamps them. ICU
 * failures after a pattern has compiled do not throw: a search finds nothing, a replacement
 * returns its input, and grapheme functions fall back to code points. Those functions share the
 * thread's one break iterator, so each finishes its walk before another starts.
 */
#include "core/text/IcuText.h"

#include "core/text/Graphemes.h"

#include <algorithm>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>

namespace quillmere::core::icutext {

icu::UnicodeString fromUTF8(std::string_view utf8) {
    // Longer texts than 2 GiB do not reach a view rule; the cut keeps the length within ICU's int32.
    const auto size = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    // Bytes that are not valid UTF-8, a sequence split by the cut included, become U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), size));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString substring(const icu::UnicodeString& text, int32_t start, int32_t end) {
    start = std::clamp<int32_t>(start, 0, text.length());
    // Clamped against the start already corrected, so an end before the start gives an empty text:
    // in a text of 5 units, 3 to 1 becomes 3 to 3.
    end = std::clamp<int32_t>(end, start, text.length());
    return icu::UnicodeString(text, start, end - start);
}

Pattern::Pattern(const char16_t* source, uint32_t flags) : Pattern(icu::UnicodeString(source), flags) { }

Pattern::Pattern(const icu::UnicodeString& source, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    pattern_.reset(icu::RegexPattern::compile(source, flags, where, status));
    // The patterns are constants of the code: one that does not compile is a programming error.
    if (U_FAILURE(status) || !pattern_) throw std::logic_error("regular expression does not compile");
}

// The matcher refers to the input without copying it, so the input must outlive the matcher. Null
// when ICU cannot make one.
std::unique_ptr<icu::RegexMatcher> Pattern::matcher(const icu::UnicodeString& input) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return nullptr;
    return m;
}

bool Pattern::find(const icu::UnicodeString& input) const {
    auto m = matcher(input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    return m->find(0, status) && U_SUCCESS(status);
}

bool Pattern::matches(const icu::UnicodeString& input) const {
    auto m = matcher(input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The whole input must fit the pattern, whereas find accepts a match anywhere.
    return m->matches(status) && U_SUCCESS(status);
}

namespace {

// Escapes the characters ICU treats specially in a replacement, so $1 turns into \$1 and comes out
// as written instead of as a group.
icu::UnicodeString literalTemplate(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'$' || c == u'\\') out.append(u'\\');
        out.append(c);
    }
    return out;
}

}  // namespace

icu::UnicodeString Pattern::replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const {
    return replaceAllTemplate(input, literalTemplate(replacement));
}

icu::UnicodeString Pattern::replaceAllTemplate(
    const icu::UnicodeString& input, const icu::UnicodeString& replacement) const {
    auto m = matcher(input);
    if (!m) return input;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = m->replaceAll(replacement, status);
    // Here $1 does name a group; a replacement ICU rejects, such as one naming a group the pattern
    // lacks, returns the input unchanged.
    return U_SUCCESS(status) ? out : input;
}

icu::UnicodeString Pattern::replaceFirst(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const {
    auto m = matcher(input);
    if (!m) return input;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = m->replaceFirst(literalTemplate(replacement), status);
    return U_SUCCESS(status) ? out : input;
}

namespace {

// The iterator walks the caller's string itself, so the string must stay alive and unchanged until
// the walk ends.
icu::BreakIterator* characterBreaks(const icu::UnicodeString& text) {
    icu::BreakIterator* b = text::characterBreaks();
    if (b) b->setText(text);
    return b;
}

}  // namespace

std::size_t graphemeCount(const icu::UnicodeString& text) {
    icu::BreakIterator* breaks = characterBreaks(text);
    if (!breaks) return static_cast<std::size_t>(text.countChar32());
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count) {
    icu::BreakIterator* breaks = characterBreaks(text);
    if (!breaks) {
        // Limited before the cast, since a larger count would not fit in int32.
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX));
        return icutext::substring(text, 0, text.moveIndex32(0, n));
    }
    int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = breaks->next();
        // Running out of text keeps the last boundary, so a count beyond the length returns the
        // whole text and a count of 0 an empty one.
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return icutext::substring(text, 0, end);
}

icu::UnicodeString lastGraphemes(const icu::UnicodeString& text, std::size_t count) {
    icu::BreakIterator* breaks = characterBreaks(text);
    if (!breaks) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX));
        return icutext::substring(text, text.moveIndex32(text.length(), -n));
    }
    // Walks backwards from the end, so a long text costs only the clusters taken.
    int32_t start = breaks->last();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t previous = breaks->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    return icutext::substring(text, start);
}

std::vector<icu::UnicodeString> graphemes(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    icu::BreakIterator* breaks = characterBreaks(text);
    if (!breaks) {
        for (int32_t i = 0; i < text.length();) {
            // Steps over a surrogate pair as one, so no character is split.
            const int32_t next = text.moveIndex32(i, 1);
            out.push_back(icutext::substring(text, i, next));
            i = next;
        }
        return out;
    }
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
        out.push_back(icutext::substring(text, start, end));
        start = end;
    }
    return out;
}

icu::UnicodeString lowered(const icu::UnicodeString& text) {
    icu::UnicodeString out(text);
    out.toLower(icu::Locale::getRoot());
    return out;
}

icu::UnicodeString capitalized(const icu::UnicodeString& text) {
    if (text.isEmpty()) return text;
    icu::UnicodeString head = firstGraphemes(text, 1);
    // Taken before upper casing, which can change the length: ß is one unit and becomes SS, and
    // the later length would cut a letter off the rest.
    const int32_t headLength = head.length();
    head.toUpper(icu::Locale::getRoot());
    return head.append(icutext::substring(text, headLength));
}

namespace {

template <class Strip> icu::UnicodeString trimmedBy(const icu::UnicodeString& text, Strip strip) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end) {
        const UChar32 c = text.char32At(begin);
        if (!strip(c)) break;
        // Two units for a character outside the basic plane, otherwise one.
        begin += U16_LENGTH(c);
    }
    // Stops at begin, so a text made only of stripped characters ends up empty.
    while (end > begin) {
        const int32_t last = text.moveIndex32(end, -1);
        if (!strip(text.char32At(last))) break;
        end = last;
    }
    return icutext::substring(text, begin, end);
}

}  // namespace

icu::UnicodeString trimmedWhite(const icu::UnicodeString& text) {
    return trimmedBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

icu::UnicodeString trimmedSpacesTabs(const icu::UnicodeString& text) {
    return trimmedBy(text, [](UChar32 c) { return c == u' ' || c == u'\t'; });
}

icu::UnicodeString trimmedTabsAndSpaceSeparators(const icu::UnicodeString& text) {
    // Space separators include the no-break space but not line breaks, which trimmedWhite does
    // remove.
    return trimmedBy(text, [](UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace quillmere::core::icutext
