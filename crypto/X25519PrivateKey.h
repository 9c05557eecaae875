// An X25519 private key held as its 32 raw bytes (RFC 7748), wiped when it goes away.
#pragma once

#include "crypto/Bytes.h"

#include <array>

namespace quillmere::crypto {

class X25519PrivateKey {
public:
    // A fresh key from the operating system's secure source.
    static X25519PrivateKey generate();
    // Throws badLength unless the bytes are exactly 32.
    static X25519PrivateKey fromRawRepresentation(ByteView raw);

    X25519PrivateKey(const X25519PrivateKey&) = default;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = default;
    ~X25519PrivateKey() { wipe(raw_.data(), raw_.size()); }

    ByteView rawRepresentation() const { return raw_; }
    // The 32-byte public key of this private key.
    Bytes publicKey() const;

    friend bool operator==(const X25519PrivateKey&, const X25519PrivateKey&) = default;

private:
    X25519PrivateKey() = default;
    std::array<std::uint8_t, 32> raw_{};
};

}  // namespace quillmere::crypto
