// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF. The one check every
// library uses for text from outside.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::crypto {

// Ill-formed sequences, overlong forms, surrogates and code points past U+10FFFF are refused.
bool isValidUtf8(std::string_view text) noexcept;

// The UTF-16 code units of valid UTF-8 text (the caller has checked it).
std::u16string toUtf16(std::string_view text);

}  // namespace quillmere::crypto
