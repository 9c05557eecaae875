#pragma once
// The anchor record of a pending key change, kept as JSON in the keychain item
// "orvo-verified-key": {"uid", "host", "instance", "secret" (standard base64), "attempt"?}.
// The secret, and every text that carries it, lives only in wiping buffers.

#include "host/core-link/HostKeychain.h"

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

    // Writes the record to "orvo-verified-key" and reads it back: true only when the same bytes
    // came back. The keychain's HostError passes on.
    bool writeTo(const HostKeychain& keychain) const;
};

}  // namespace quillmere::host
