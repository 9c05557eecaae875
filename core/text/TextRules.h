// Small Unicode rules every area shares: lengths in the units the limits are stated in, trimming
// as the clients trim, and cutting at user-perceived characters (grapheme clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::core::text {

// UTF-16 code units of the text; characters outside the basic plane count two.
// Ill-formed UTF-8 sequences count as one replacement character each.
std::size_t utf16Units(std::string_view utf8);

// The text without white space and line breaks (Unicode White_Space) at either end.
std::string trimmedWhitespace(std::string_view utf8);

// The first `count` user-perceived characters (grapheme clusters) of the text. Well-formed UTF-8 is
// cut in place; in other text each ill-formed sequence becomes U+FFFD, one character.
std::string firstCharacters(std::string_view utf8, std::size_t count);

// The number of user-perceived characters (grapheme clusters) of the text, counted in place when it
// is well-formed UTF-8; in other text each ill-formed sequence counts as one U+FFFD.
std::size_t characterCount(std::string_view utf8);

// The last `count` user-perceived characters of the text, cut in place when it is well-formed UTF-8;
// in other text each ill-formed sequence becomes U+FFFD, one character.
std::string lastCharacters(std::string_view utf8, std::size_t count);

// Whether the text has at most `limit` user-perceived characters; a text within the limit in code
// points is never walked.
bool charactersWithin(std::string_view utf8, std::size_t limit);

// Removes one list mark ("-", "*" or "•") at the very start together with the white space after
// it; a mark not followed by white space stays.
std::string withoutLeadingListMark(std::string_view utf8);

// The first max(limit, 0) UTF-16 units of the text, without a mark; a text of at most limit units
// is kept whole. A surrogate pair cut in half leaves U+FFFD; ill-formed input comes out as U+FFFD.
std::string slice(std::string_view utf8, std::int64_t limit);

// A text longer than limit UTF-16 units becomes its first max(limit - 1, 0) units and "…", so that
// it is exactly limit units long for any limit of 1 or more; a shorter one is kept whole.
std::string clip(std::string_view utf8, std::int64_t limit);

}  // namespace quillmere::core::text
