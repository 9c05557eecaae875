#pragma once
// Lengths in user-perceived characters (grapheme clusters) for Discover's limits, through one ICU
// character iterator per thread made once; a text within a limit in code points is never counted.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::core::orvotext {

// Whether the text has at most `limit` user-perceived characters.
bool charactersWithin(std::string_view utf8, std::size_t limit);
// The first `count` user-perceived characters of the text.
std::string firstCharacters(std::string_view utf8, std::size_t count);
// The text without spaces and tabs at either end (line ends stay).
std::string_view trimmedSpacesTabs(std::string_view utf8);

}  // namespace quillmere::core::orvotext
