// ICU helpers shared by the text rules of every area: UTF-8 conversion, regular expressions that
// are compiled once and then only read, grapheme clusters and root-locale casing (so that the
// user's locale never changes a result: a Turkish desktop still capitalizes "i" to "I").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillmere::core::icutext {

icu::UnicodeString fromUTF8(std::string_view utf8);
std::string toUTF8(const icu::UnicodeString& text);

// A regular expression compiled on construction. Keep one as a function-local static: the
// pattern is immutable afterwards and each use makes its own matcher, so threads may share it.
class Pattern {
public:
    Pattern(const char16_t* source, uint32_t flags = 0);
    Pattern(const icu::UnicodeString& source, uint32_t flags = 0);

    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;
    // A match anywhere in the input.
    bool find(const icu::UnicodeString& input) const;
    // The whole input matches.
    bool matches(const icu::UnicodeString& input) const;
    // Every match replaced by the replacement text, taken literally ("$" and "\" have no meaning).
    icu::UnicodeString replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const;
    // Every match replaced by the ICU replacement template ("$1" names a group).
    icu::UnicodeString replaceAllTemplate(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const;
    icu::UnicodeString replaceFirst(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// A copy of the units from start up to end (clamped to the text); never an alias of the input.
icu::UnicodeString substring(const icu::UnicodeString& text, int32_t start, int32_t end = INT32_MAX);

// Grapheme clusters (user-perceived characters).
std::size_t graphemeCount(const icu::UnicodeString& text);
icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count);
icu::UnicodeString lastGraphemes(const icu::UnicodeString& text, std::size_t count);
// Each grapheme cluster of the text, in order.
std::vector<icu::UnicodeString> graphemes(const icu::UnicodeString& text);

// Full root-locale case mappings.
icu::UnicodeString lowered(const icu::UnicodeString& text);
// The first grapheme cluster upper-cased, the rest unchanged.
icu::UnicodeString capitalized(const icu::UnicodeString& text);

// Without Unicode white space (line breaks included) at either end.
icu::UnicodeString trimmedWhite(const icu::UnicodeString& text);
// Without spaces and tabs at either end (line breaks stay).
icu::UnicodeString trimmedSpacesTabs(const icu::UnicodeString& text);
// Without tabs and Unicode space separators (Zs) at either end (line breaks stay).
icu::UnicodeString trimmedTabsAndSpaceSeparators(const icu::UnicodeString& text);

}  // namespace quillmere::core::icutext
