// Unpadded base64url (RFC 4648 section 5). Decoding is strict: only the one canonical text of a
// byte string is accepted. Thread-safe; no state.
#pragma once

#include "crypto/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::crypto::Base64URL {

std::string encode(ByteView bytes);
// Appends the encoding of `bytes` to `out`. Pieces of one byte string may be appended one after
// another as long as every piece but the last is a whole number of three-byte groups.
void encodeAppend(ByteView bytes, std::string& out);

// None unless the text is strict unpadded base64url; the empty text gives empty bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quillmere::crypto::Base64URL
