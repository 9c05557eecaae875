#pragma once
// The anchor record of a pending key change, kept as JSON in the keychain item
// "orvo-verified-key": {"uid", "host", "instance", "secret" (standard base64), "attempt"?}.

#include "platform/keychain/Keychain.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

struct Anchor {
    std::string uid;
    std::string host;
    std::string instance;
    platform::Bytes secret;
    std::optional<std::string> attempt;
    bool operator==(const Anchor&) const = default;

    std::string toJSON() const;
    // Nothing when a required key is missing or mistyped, or the secret is not base64.
    static std::optional<Anchor> fromJSON(std::string_view bytes);
};

}  // namespace quillmere::host
