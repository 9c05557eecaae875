// The account secret of an encrypted board with the keys derived from it: seals and opens fields
// at their paths, wraps the secret to another computer's X25519 key, names it by a key id, proves
// key records, and gives its recovery phrase. Immutable; safe on any thread.
#pragma once

#include "crypto/Bytes.h"
#include "crypto/Cipher.h"
#include "crypto/Sealer.h"
#include "crypto/X25519PrivateKey.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::crypto {

class AccountCipher final : public Cipher {
public:
    // Throws badLength unless the secret has exactly 16 bytes.
    explicit AccountCipher(ByteView secret);
    AccountCipher(const AccountCipher&) = default;
    AccountCipher& operator=(const AccountCipher&) = default;
    ~AccountCipher() override { wipe(secret_.data(), secret_.size()); }

    // A cipher over 16 fresh bytes of the operating system's secure source.
    static AccountCipher generate();
    // Throws what unwrapAccountSecret throws.
    static AccountCipher unwrap(ByteView wrapped, const X25519PrivateKey& privateKey);
    // Throws badPhraseLength, unknownWord or badChecksum.
    static AccountCipher fromRecoveryPhrase(std::string_view phrase);
    static AccountCipher fromRecoveryPhrase(const std::vector<std::string>& words);

    ByteView accountSecret() const { return secret_; }
    const SymmetricKey& key() const { return key_; }
    const Sealer& sealer() const { return sealer_; }

    bool encrypts() const override { return true; }
    std::string encryptField(std::string_view path, std::string_view text) const override;
    Bytes encryptField(std::string_view path, ByteView value) const override;
    std::string decryptField(std::string_view path, std::string_view text) const override;
    Bytes decryptField(std::string_view path, ByteView value) const override;
    // 77 bytes: version, ephemeral public key, nonce, ciphertext and tag. Throws badLength or badKey.
    Bytes wrapAccountKey(ByteView publicKey) const override;
    std::vector<std::string> toRecoveryPhrase() const override;
    std::optional<Sealer> seals() const override { return sealer_; }

    // 43 characters. Throws badPath (empty or overlong uid or device id) or badLength (key not 32 bytes).
    std::string keyRecordProof(std::string_view uid, std::string_view deviceId, ByteView publicKey) const;
    // Never throws: any malformed input or a wrong proof gives false.
    bool verifyKeyRecordProof(const std::optional<std::string>& proof, std::string_view uid, std::string_view deviceId,
        ByteView publicKey) const noexcept;
    // 12 base64url characters naming the secret without revealing it.
    std::string keyId() const;

    friend bool operator==(const AccountCipher& a, const AccountCipher& b) { return a.secret_ == b.secret_; }

private:
    std::array<std::uint8_t, 16> secret_{};
    SymmetricKey key_;
    Sealer sealer_;
};

// The 16-byte secret inside a wrapped value. Throws badLength, badVersion, badKey or authFailed.
Bytes unwrapAccountSecret(ByteView wrapped, const X25519PrivateKey& privateKey);
// Same as AccountCipher::unwrap.
AccountCipher unwrapAccountKey(ByteView wrapped, const X25519PrivateKey& privateKey);

}  // namespace quillmere::crypto
