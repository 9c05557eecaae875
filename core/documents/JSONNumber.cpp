/*
 * Rounds a double as asked and only then checks its range, and tests for whole numbers small
 * enough that doubles hold each of them exactly.
 */
#include "core/documents/JSONNumber.h"

#include <cmath>

namespace quillmere::core {

std::optional<std::int64_t> toInt64(double x, IntRounding rounding) noexcept {
    if (!std::isfinite(x)) return std::nullopt;
    double whole = x;
    switch (rounding) {
    case IntRounding::exact:
        if (std::trunc(x) != x) return std::nullopt;
        break;
    case IntRounding::towardZero: whole = std::trunc(x); break;
    case IntRounding::halfAwayFromZero: whole = std::round(x); break;
    }
    // -2^63 is exactly representable; 2^63 is the first value past the range.
    constexpr double low = -9223372036854775808.0;
    constexpr double high = 9223372036854775808.0;
    // The upper test is strict because casting 2^63 would overflow; the largest double below it,
    // 9223372036854774784, still converts.
    if (!(whole >= low && whole < high)) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

bool isSafeWholeNumber(double x) noexcept {
    return std::isfinite(x) && std::round(x) == x && std::fabs(x) < 9007199254740992.0;
}

}  // namespace quillmere::core
