// The sealed-field envelope and the path binding: version byte, 12-byte nonce, AES-256-GCM
// ciphertext and 16-byte tag, authenticated together with the byte 1 and the field's path.
#pragma once

#include "crypto/Bytes.h"

#include <string>
#include <string_view>

namespace quillmere::crypto::internal {

// Throws badPath unless the path is 1 to 1024 bytes, has no zero byte, no "//", and neither
// begins nor ends with "/".
void checkPath(std::string_view path);

// The additional authenticated data of a field: byte 1 followed by the path bytes. Throws badPath.
Bytes pathAAD(std::string_view path);

Bytes sealEnvelope(ByteView plaintext, std::string_view path, const SymmetricKey& key);
Bytes openEnvelope(ByteView envelope, std::string_view path, const SymmetricKey& key);

// Text form: the envelope of the text's bytes in unpadded base64url.
std::string sealTextField(std::string_view text, std::string_view path, const SymmetricKey& key);
std::string openTextField(std::string_view text, std::string_view path, const SymmetricKey& key);

}  // namespace quillmere::crypto::internal
