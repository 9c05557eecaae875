#pragma once
// The anchor record of a pending key change, kept as JSON in the keychain item
// "orvo-verified-key": {"uid", "host", "instance", "secret" (standard base64), "attempt"?}.
// The secret, and every text that carries it, lives only in wiping buffers.

#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"

#include "crypto/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

struct Anchor {
    std::string uid;
    std::string host;
    std::string instance;
    crypto::SecretBytes secret;
    std::optional<std::string> attempt;
    bool operator==(const Anchor&) const = default;

    // The record's JSON, written straight into a wiping buffer.
    crypto::SecretBytes toJSON() const;
    // Nothing when a required key is missing or mistyped, or the secret is not base64.
    static std::optional<Anchor> fromJSON(std::string_view bytes);

    // The anchor of this pairing in the bytes of "orvo-verified-key", or nothing when there are
    // none. Throws HostError(badRecord) for a record that does not decode, HostError(startOverNoKey)
    // for an anchor of another user or another computer.
    static std::optional<Anchor> checked(const std::optional<crypto::SecretBytes>& bytes, const PairingIdentity& who);

    // Writes the record to "orvo-verified-key" and reads it back, in one turn of the keychain:
    // true only when the same bytes came back. The keychain's HostError passes on.
    QCoro::Task<bool> writeTo(const HostKeychain& keychain) const;
    bool writeTo(const HostKeychain::Items& keychain) const;
};

}  // namespace quillmere::host
