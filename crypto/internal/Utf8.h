// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::crypto::internal {

bool isValidUtf8(std::string_view text) noexcept;

// The UTF-16 code units of valid UTF-8 text (the caller has checked it).
std::u16string toUtf16(std::string_view text);

}  // namespace quillmere::crypto::internal
