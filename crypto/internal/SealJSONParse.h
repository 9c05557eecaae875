// Reading the JSON of a setting seal from outside data.
#pragma once

#include "crypto/SealJSON.h"

#include <optional>
#include <string_view>

namespace quillmere::crypto::internal {

// Deepest nesting of arrays and objects a seal from outside may hold.
inline constexpr int kSealJSONMaxDepth = 64;

// Parses a JSON text (a bare scalar at the top is allowed) into a SealJSON; none when it does not
// parse, holds something a SealJSON cannot represent, or nests deeper than the limit.
std::optional<SealJSON> parseSealJSON(std::string_view text);

}  // namespace quillmere::crypto::internal
