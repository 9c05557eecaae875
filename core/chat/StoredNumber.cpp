#include "core/chat/StoredNumber.h"

#include <limits>

#include "core/documents/JSONNumber.h"

namespace quillmere::core::StoredNumber {

std::optional<std::int64_t> saturatingInt64(const JSONValue& value) {
    const std::optional<double> number = value.doubleValue();
    if (!number) return std::nullopt;
    if (const auto whole = toInt64(*number, IntRounding::towardZero)) return whole;
    if (*number > 0) return std::numeric_limits<std::int64_t>::max();
    if (*number < 0) return std::numeric_limits<std::int64_t>::min();
    return 0;  // NaN never comes out of the JSON reader; it would read as 0
}

}  // namespace quillmere::core::StoredNumber
