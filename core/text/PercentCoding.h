// Percent escapes of addresses, storage paths and form bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::text {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and those of `alsoKept` written as
// "%XX" in upper-case hex.
std::string percentEncoded(std::string_view bytes, std::string_view alsoKept = {});

// Each "%" with two hex digits after it becomes its byte; any other "%" stays as it is.
std::string percentDecoded(std::string_view text);

// Each "%" with two hex digits after it becomes its byte; none for a "%" without them or for a
// result that is not UTF-8.
std::optional<std::string> percentDecodedUTF8(std::string_view text);

}  // namespace quillmere::core::text
