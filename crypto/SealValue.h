// The sealed shapes of setting values, so every client that seals or checks a value builds the
// same SealJSON. Pure and never failing.
#pragma once

#include "crypto/SealJSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::crypto::SealValue {

// The schedule inside a repeat rule or a repeating wake, as plain values: the caller fills it from
// the schedule it seals, and the library gives the fields no meaning of its own.
struct Cadence {
    std::string kind;
    std::optional<std::vector<std::int64_t>> days;
    std::optional<std::int64_t> n;
    std::optional<std::string> anchorOn;
    std::optional<std::int64_t> chance;
    friend bool operator==(const Cadence&, const Cadence&) = default;
};

// The cadence object: "kind", and "days" (sorted, duplicates kept), "n", "anchor_on", "chance" only
// when present.
SealJSON cadence(const Cadence& c);

SealJSON permissionPolicy(const std::string& policy);
SealJSON hostedTool(bool on);
// The names without duplicates, in UTF-16 code-unit order; no list gives the empty array.
SealJSON macToolsOff(const std::optional<std::vector<std::string>>& tools);
// null without a cadence; otherwise {"cadence", "auto_run"}.
SealJSON repeatRule(const std::optional<Cadence>& cadence, bool autoRun);
// {"at", "day", "repeat", "agent"}; "repeat" is null without a cadence (the until text is then
// dropped), and "agent" is true when not given.
SealJSON wake(std::int64_t at, const std::optional<std::string>& day, const std::optional<Cadence>& repeatCadence,
    const std::optional<std::string>& until, std::optional<bool> agent);

}  // namespace quillmere::crypto::SealValue
