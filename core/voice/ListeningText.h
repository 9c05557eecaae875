#pragma once
// Text rules shared by the listening and voice status rules.
#include <string>
#include <string_view>

namespace quillmere::core::listening {

// The words of the text (split at every run of Unicode white space, line breaks included) joined
// with one space; leading and trailing white space vanish.
std::string cleanedWords(std::string_view utf8);

}  // namespace quillmere::core::listening
