// Whole numbers read from stored JSON: a fraction is cut toward zero and a number past the 64-bit
// range stops at its end, so any stored number gives an integer without undefined behaviour.
#pragma once

#include <cstdint>
#include <optional>

#include "core/documents/JSONValue.h"

namespace quillmere::core::StoredNumber {

// None for a value that is not a number.
std::optional<std::int64_t> saturatingInt64(const JSONValue& value);

}  // namespace quillmere::core::StoredNumber
