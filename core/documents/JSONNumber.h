#pragma once
// The one place where a JSON number (always a double) becomes a 64-bit integer. Every reader of an
// integer from outside data goes through toInt64, so a value that is NaN, infinite or outside
// [-2^63, 2^63) gives no integer instead of undefined behaviour.
#include <cstdint>
#include <optional>

namespace quillmere::core {

enum class IntRounding {
    exact,             // only a whole number converts (3.0 yes, 3.5 no)
    towardZero,        // the fraction is cut (3.9 gives 3, -3.9 gives -3)
    halfAwayFromZero,  // rounded to the nearest whole number, halves away from zero (2.5 gives 3)
};

std::optional<std::int64_t> toInt64(double x, IntRounding rounding = IntRounding::exact) noexcept;

// True when x is a whole number whose magnitude is below 2^53, the numbers the wire writer
// writes as integers.
bool isSafeWholeNumber(double x) noexcept;

}  // namespace quillmere::core
