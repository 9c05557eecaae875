// Helpers for the run record tests: decoding that reports the error's code and key path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "documents/CoreError.h"
#include "documents/WireCoding.h"

namespace quillmere::core::testing {

struct Failure {
    CoreError::Code code;
    std::string keyPath;
    bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << toString(f.code) << " at '" << f.keyPath << "'";
}

// The error that decoding the bytes as T gives, or none when it decodes.
template <class T>
std::optional<Failure> decodeFailure(std::string_view bytes) {
    try {
        (void)JSONDecoder::wire().decode<T>(bytes);
        return std::nullopt;
    } catch (const CoreError& e) {
        return Failure{e.code(), e.keyPath()};
    }
}

// Decodes and writes back; the wire form of what was read.
template <class T>
std::string roundTrip(std::string_view bytes) {
    return JSONEncoder::wire().encode(JSONDecoder::wire().decode<T>(bytes));
}

}  // namespace quillmere::core::testing
