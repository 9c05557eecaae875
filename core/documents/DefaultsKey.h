// The key of a per-user entry in the programs' defaults store: a literal prefix ending in "v1:", then
// the standard padded Base64 of the compact JSON array of the key's parts, each slash written "\/".
// One rule for every per-user store (task view choices, composer drafts), so their keys never drift.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::DefaultsKey {

std::string perUser(std::string_view prefix, const std::vector<std::string_view>& parts);

}  // namespace quillmere::core::DefaultsKey
