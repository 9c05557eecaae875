#pragma once
// The record of which account and host this computer is paired as, kept in the keychain item
// "pairing" as one JSON object {"uid", "hostId", "email" (left out when absent), "pairedAt"}, the
// date written as seconds (with fraction) since 2001-01-01T00:00:00Z. Dates survive the JSON to
// the microsecond.
#include "platform/clock/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

struct PairingIdentity {
    std::string uid;
    std::string hostId;
    std::optional<std::string> email;
    platform::WallTime pairedAt;

    bool operator==(const PairingIdentity&) const = default;

    std::string toJSON() const;
    // Nothing when the bytes are not such a record (not JSON, a key missing or mistyped, a date
    // outside the representable range).
    static std::optional<PairingIdentity> fromJSON(std::string_view bytes);

    // 2001-01-01T00:00:00Z, the origin of "pairedAt".
    static platform::WallTime referenceDate();
};

}  // namespace quillmere::host
