// The message a key-record proof authenticates: label, two length-prefixed texts and the public key.
#pragma once

#include "crypto/Bytes.h"

#include <string_view>

namespace quillmere::crypto::internal {

// Throws badPath for an empty uid or device id or one of 65,536 bytes or more, then badLength
// unless the public key has 32 bytes.
Bytes keyRecordMessage(std::string_view uid, std::string_view deviceId, ByteView publicKey);

}  // namespace quillmere::crypto::internal
