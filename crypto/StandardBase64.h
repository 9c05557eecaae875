// Standard base64 (RFC 4648 section 4) with "=" padding: the plain form of a canvas update, the
// audio of the speech stream. Decoding is strict: padding required, no other characters, no line
// breaks, spare bits zero, so every byte string has exactly one accepted text. Thread-safe; no state.
#pragma once

#include "crypto/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::crypto::StandardBase64 {

std::string encode(ByteView bytes);
// None unless the text is strict padded base64; the empty text gives empty bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quillmere::crypto::StandardBase64
