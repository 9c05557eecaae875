// Whole numbers of the layout rules: log lines print a length cut toward zero, and a fitting rule
// cuts a quotient toward zero, both saturating at the ends of the 64-bit range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/documents/JSONNumber.h"

namespace quillmere::core::layoutnumbers {

// Cut toward zero; past the 64-bit range the nearest end; not a number gives 0.
inline std::int64_t truncated(double x) {
    if (std::isnan(x)) return 0;
    if (const auto whole = toInt64(x, IntRounding::towardZero)) return *whole;
    return x > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The text of a length in a log line: cut toward zero; a value that is not finite prints 0.
inline std::string logNumber(double x) { return std::to_string(std::isfinite(x) ? truncated(x) : 0); }

}  // namespace quillmere::core::layoutnumbers
