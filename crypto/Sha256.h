// SHA-256 (FIPS 180-4) for every library: content digests, ids derived from a digest, the lower-case
// hexadecimal form the service and the stored formats use. Thread-safe; no state. A failure of the
// platform itself (an allocation inside OpenSSL) throws std::runtime_error; there is no other error.
#pragma once

#include "crypto/Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
inline Sha256Digest sha256(std::string_view text) { return sha256(bytesOf(text)); }

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(ByteView data);
inline std::string sha256Hex(std::string_view text) { return sha256Hex(bytesOf(text)); }

}  // namespace quillmere::crypto
