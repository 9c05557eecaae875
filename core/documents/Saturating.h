// Whole-number sums and differences that stick at the ends of the 64-bit range instead of
// overflowing: document times and sizes come from outside and may be anything.
#pragma once

#include <cstdint>
#include <limits>

namespace quillmere::core {

// a + b, or the end of the range it passes.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a - b, or the end of the range it passes.
constexpr std::int64_t saturatingSub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace quillmere::core
