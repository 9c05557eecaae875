#pragma once
// The detached Ed25519 signature every update archive carries: checked over the whole archive
// before any byte of it is unpacked. The public key is compiled into the program.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere::platform {

namespace UpdateSignature {

using PublicKey = std::array<std::uint8_t, 32>;

// The key from its standard base64 text (32 raw bytes); nothing for any other text.
std::optional<PublicKey> publicKeyFromBase64(std::string_view text);

// True only when `signatureBase64` is standard base64 of 64 bytes that verify over `data`.
bool verify(const PublicKey& key, const QByteArray& data, std::string_view signatureBase64);

}  // namespace UpdateSignature

}  // namespace quillmere::platform
