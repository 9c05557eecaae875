#pragma once
// The order of texts every client sorts by: canonically equivalent texts are equal (both read in
// NFC), then code points. Positions, ids and day texts are ASCII and take a plain byte compare.
#include <string_view>

namespace quillmere::core::TextOrder {

// Negative, zero or positive as a sorts before, with or after b.
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

}  // namespace quillmere::core::TextOrder
