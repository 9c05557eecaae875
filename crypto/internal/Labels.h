// The derivation labels (HKDF info texts and the key-record prefix) and the one derivation helper.
#pragma once

#include "crypto/Bytes.h"

#include <string_view>

namespace quillmere::crypto::internal {

namespace Labels {
inline constexpr std::string_view kFieldKey = "quillmere/crypto/v1/field-key";
inline constexpr std::string_view kSeal = "quillmere/crypto/v1/seal";
inline constexpr std::string_view kKeyId = "quillmere/crypto/v1/key-id";
inline constexpr std::string_view kKeyProof = "quillmere/crypto/v1/key-proof";
inline constexpr std::string_view kWrap = "quillmere/crypto/v1/wrap";
inline constexpr std::string_view kShareKey = "quillmere/crypto/v1/share-key";
inline constexpr std::string_view kKeyRecord = "quillmere/key-record/v1";
}  // namespace Labels

// HKDF-SHA-256 with the label as info.
Bytes derive(ByteView inputKeyMaterial, ByteView salt, std::string_view label, std::size_t outputBytes);
// A 32-byte key from HKDF-SHA-256 with the label as info.
SymmetricKey deriveKey(ByteView inputKeyMaterial, ByteView salt, std::string_view label);

}  // namespace quillmere::crypto::internal
