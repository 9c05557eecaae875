// Helpers for the run record tests: decoding that reports the error's code and key path.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/documents/CoreError.h"
#include "core/documents/WireCoding.h"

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
template <class T> std::optional<Failure> decodeFailure(std::string_view bytes) {
    try {
        (void)JSONDecoder::wire().decode<T>(bytes);
        return std::nullopt;
    } catch (const CoreError& e) {
        return Failure{e.code(), e.keyPath()};
    }
}

// Decodes and writes back; the wire form of what was read.
template <class T> std::string roundTrip(std::string_view bytes) {
    return JSONEncoder::wire().encode(JSONDecoder::wire().decode<T>(bytes));
}

// The keys of a record's object whose removal fails the decoding, from an object that holds every
// key. A key set to null must behave exactly as a removed one, and a failure must be a missing key
// named by that key; both are checked here.
template <class T> std::set<std::string> requiredKeys(std::string_view full) {
    const JSONObject object = *readWireJSON(full).objectValue();
    EXPECT_EQ(decodeFailure<T>(full), std::nullopt) << "the full object does not decode";
    std::set<std::string> required;
    for (const auto& [key, value] : object) {
        JSONObject removed = object;
        removed.erase(key);
        JSONObject nulled = object;
        nulled[key] = JSONValue::null();
        const auto withoutKey = decodeFailure<T>(writeWireJSON(removed));
        EXPECT_EQ(decodeFailure<T>(writeWireJSON(nulled)), withoutKey) << "null differs from missing at " << key;
        if (!withoutKey) continue;
        EXPECT_EQ(*withoutKey, (Failure{CoreError::Code::missingKey, key}));
        required.insert(key);
    }
    return required;
}

}  // namespace quillmere::core::testing
