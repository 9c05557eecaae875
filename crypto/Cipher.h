// The board's cipher, whether or not the board is encrypted. In every field operation the path
// comes first and the value second.
#pragma once

#include "crypto/Bytes.h"
#include "crypto/Sealer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::crypto {

class Cipher {
public:
    virtual ~Cipher() = default;

    virtual bool encrypts() const = 0;
    virtual std::string encryptField(std::string_view path, std::string_view text) const = 0;
    virtual Bytes encryptField(std::string_view path, ByteView value) const = 0;
    virtual std::string decryptField(std::string_view path, std::string_view text) const = 0;
    virtual Bytes decryptField(std::string_view path, ByteView value) const = 0;
    virtual Bytes wrapAccountKey(ByteView publicKey) const = 0;
    virtual std::vector<std::string> toRecoveryPhrase() const = 0;
    virtual std::optional<Sealer> seals() const { return std::nullopt; }

protected:
    Cipher() = default;
    Cipher(const Cipher&) = default;
    Cipher& operator=(const Cipher&) = default;
};

// The cipher of a board that is not encrypted: field values pass through unchanged and never fail.
class PassthroughCipher final : public Cipher {
public:
    bool encrypts() const override { return false; }
    std::string encryptField(std::string_view, std::string_view text) const override { return std::string(text); }
    Bytes encryptField(std::string_view, ByteView value) const override { return Bytes(value.begin(), value.end()); }
    std::string decryptField(std::string_view, std::string_view text) const override { return std::string(text); }
    Bytes decryptField(std::string_view, ByteView value) const override { return Bytes(value.begin(), value.end()); }
    // Both throw noAccountKey: there is no secret to give.
    Bytes wrapAccountKey(ByteView publicKey) const override;
    std::vector<std::string> toRecoveryPhrase() const override;
};

}  // namespace quillmere::crypto
