#pragma once
// The text rules the clip code shares beside core's: "whitespace" is the Unicode White_Space set,
// "spaces" that set without line breaks. Characters (grapheme clusters) are counted and cut with
// core/text's TextRules.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::host::ClipText {

std::string trimWhitespace(std::string_view text);
std::string trimSpaces(std::string_view text);
// True for an empty text or one made only of spaces and tabs (line breaks are not blank here).
bool isBlankOnOneLine(std::string_view text);
// The number of maximal runs of non-whitespace characters.
std::size_t wordCount(std::string_view text);

}  // namespace quillmere::host::ClipText
