// Small Unicode rules shared by the run and agent records: lengths in the units the limits are
// stated in, trimming as the clients trim, and cutting at user-perceived characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::core::text {

// UTF-16 code units of the text; characters outside the basic plane count two.
// Ill-formed UTF-8 sequences count as one replacement character each.
std::size_t utf16Units(std::string_view utf8);

// The text without white space and line breaks (Unicode White_Space) at either end.
std::string trimmedWhitespace(std::string_view utf8);

// The first `count` user-perceived characters (grapheme clusters) of the text.
std::string firstCharacters(std::string_view utf8, std::size_t count);

// Removes one list mark ("-", "*" or "•") at the very start together with the white space after
// it; a mark not followed by white space stays.
std::string withoutLeadingListMark(std::string_view utf8);

}  // namespace quillmere::core::text
