#pragma once
// The text rules the clip code shares. A "character" is a grapheme cluster (what a person counts);
// "whitespace" is the Unicode White_Space set, "spaces" that set without line breaks.
#include <cstddef>
#include <string>
#include <string_view>
#include <unicode/unistr.h>

namespace quillmere::host::ClipText {

// UTF-8 to ICU text; a text beyond ICU's 2 GiB index is cut there rather than wrapped.
icu::UnicodeString toUnicode(std::string_view text);

std::string trimWhitespace(std::string_view text);
std::string trimSpaces(std::string_view text);
// True for an empty text or one made only of spaces and tabs (line breaks are not blank here).
bool isBlankOnOneLine(std::string_view text);
std::size_t characterCount(std::string_view text);
std::string firstCharacters(std::string_view text, std::size_t count);
std::string lastCharacters(std::string_view text, std::size_t count);
// The number of maximal runs of non-whitespace characters.
std::size_t wordCount(std::string_view text);

}  // namespace quillmere::host::ClipText
