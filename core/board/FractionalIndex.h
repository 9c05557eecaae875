#pragma once
// Order keys between two neighbours: siblings listed by key in plain string order are in board
// order, and a move gives only the moved task a new key, strictly between its new neighbours'.
// Keys are base 62 with a variable-length integer part (the head letter fixes its length) and an
// optional fractional part that never ends in "0".
#include "core/documents/CoreError.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core {

// Thrown by keyBetween; a CoreError, so callers that catch the library's error catch it too.
class FractionalIndexError : public CoreError {
public:
    enum class Kind { invalidKey, rangeExhausted };

    static FractionalIndexError invalidKey(std::string payload);
    static FractionalIndexError rangeExhausted(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The offending text (a key, a part of one or a short reason), or the exhausted message.
    const std::string& payload() const noexcept { return payload_; }

private:
    FractionalIndexError(Kind kind, std::string payload, std::string description);
    Kind kind_;
    std::string payload_;
};

namespace FractionalIndex {

inline constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kFirstKey = "a0";

// A key strictly between the two (either side may be open; the smaller given key is the lower one).
std::string keyBetween(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace FractionalIndex

}  // namespace quillmere::core
