// Standard base64 (RFC 4648 section 4) with "=" padding, the plain form of a canvas update.
// Decoding is strict: padding required, no other characters, no line breaks.
#pragma once

#include "crypto/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work::StandardBase64 {

std::string encode(crypto::ByteView bytes);
std::optional<crypto::Bytes> decode(std::string_view text);

}  // namespace quillmere::work::StandardBase64
